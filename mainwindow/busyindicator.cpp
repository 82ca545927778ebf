/*
 * Ties an animated label to the enabled state of a button: an event filter notices the change, and
 * one method derives both visibility and playback from the button's current state.
 */
#include "mainwindow/busyindicator.h"

#include <QEvent>
#include <QMovie>

BusyIndicator::BusyIndicator(QWidget *button, const QString &animationFile, QWidget *parent)
    : QLabel(parent), button(button), movie(new QMovie(animationFile, QByteArray(), this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setScaledContents(true);
    setMovie(movie);
    button->installEventFilter(this);
    // Takes over the state the button already has, for which no event will come.
    follow();
}

bool BusyIndicator::isRunning() const
{
    return movie->state() == QMovie::Running;
}

bool BusyIndicator::eventFilter(QObject *object, QEvent *event)
{
    if (object == button && event->type() == QEvent::EnabledChange)
        follow();
    return QLabel::eventFilter(object, event);
}

void BusyIndicator::follow()
{
    const bool busy = !button->isEnabled();
    setVisible(busy);
    if (busy)
        movie->start();
    else
        movie->stop();
}
