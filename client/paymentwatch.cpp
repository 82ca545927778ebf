/*
 * Decides from successive credit figures whether a payment has come in: begin() stores the figure
 * to compare with, and take() answers Nothing until then and again after end() or an arrival.
 */
#include "client/paymentwatch.h"

PaymentWatch::PaymentWatch(int pollMs, QObject *parent) : QObject(parent)
{
    poll.setInterval(pollMs);
    connect(&poll, &QTimer::timeout, this, &PaymentWatch::pollDue);
}

void PaymentWatch::begin(const QString &creditShown)
{
    creditBefore = creditShown;
    watching = true;
    asked = false;
    poll.start();
}

void PaymentWatch::end()
{
    watching = false;
    asked = false;
    poll.stop();
}

void PaymentWatch::askedByUser()
{
    if (watching)
        asked = true;
}

PaymentWatch::Outcome PaymentWatch::take(const QString &creditNow)
{
    if (!watching)
        return Outcome::Nothing;
    // The figures are compared as text, so a fall or a change from "10" to "10.0" also counts; an
    // empty figure never ends the watch.
    if (!creditNow.isEmpty() && creditNow != creditBefore) {
        end();
        return Outcome::Arrived;
    }
    // One press is used up by one answer: the first unchanged credit gives NotYet, the next
    // Nothing.
    const bool told = asked;
    asked = false;
    return told ? Outcome::NotYet : Outcome::Nothing;
}
