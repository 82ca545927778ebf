#ifndef LUMOMATH_BUSYINDICATOR_H
#define LUMOMATH_BUSYINDICATOR_H

#include <QLabel>

class QMovie;

// A small animation that runs while a button is disabled, that is while the call the button
// started is open; it hides and stops as soon as the button is enabled again.
class BusyIndicator final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BusyIndicator)

public:
    BusyIndicator(QWidget *button, const QString &animationFile, QWidget *parent);

    bool isRunning() const;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    void follow();

    QWidget *button;
    QMovie *movie;
};

#endif
