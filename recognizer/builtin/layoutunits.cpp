/*
 * Reduces a group of units to shared measures: a typical baseline and size, one enclosing box, a
 * maths axis. Medians keep a few odd units from shifting a row's figures, and units without a size
 * fall back on their boxes.
 */
#include "layoutunits.h"

#include <algorithm>

namespace LayoutUnits {

double median(std::vector<double> values)
{
    // An empty list gives 0, so rowMetrics() on no units ends with baseline 0 and size 1.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // An even count takes the upper of the two middle values, not their mean: 1, 2, 3, 4 gives 3.
    return values[values.size() / 2];
}

RowMetrics rowMetrics(const Units &units)
{
    RowMetrics row;
    double largest = 0;
    for (const Unit &u : units) {
        if (u.measured)
            largest = std::max(largest, u.size);
    }
    std::vector<double> baselines, sizes;
    for (const Unit &u : units) {
        // With a largest size of 20, only measured units of 15 or more vote, which keeps scripts
        // out.
        if (u.measured && u.size >= 0.75 * largest) {
            baselines.push_back(u.baseline);
            sizes.push_back(u.size);
        }
    }
    if (baselines.empty()) {
        for (const Unit &u : units) {
            if (u.size > 0) {
                baselines.push_back(u.baseline);
                sizes.push_back(u.size);
            }
        }
    }
    if (baselines.empty()) {
        for (const Unit &u : units) {
            baselines.push_back(u.box.y1);
            sizes.push_back(u.box.height());
        }
    }
    row.baseline = median(baselines);
    row.size = std::max(1.0, median(sizes));
    return row;
}

Box unitedBox(const Units &units)
{
    // The group must hold at least one unit, since front() of an empty one is undefined.
    Box box = units.front().box;
    for (const Unit &u : units)
        box = box.united(u.box);
    return box;
}

double axisOf(const Unit &u)
{
    // y grows downwards: baseline 100 and size 20 put the axis at 92.6.
    return u.size > 0 ? u.baseline - axisHeight * u.size : u.box.centerY();
}

bool isIntegral(const Unit &u)
{
    return u.className == QLatin1String("int") || u.className == QLatin1String("oint") ||
           u.className == QLatin1String("iint") || u.className == QLatin1String("iiint");
}

} // namespace LayoutUnits
