#include "windowtest.h"

#include <QApplication>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTimer>

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void onNextMessageBox(QObject *context, const std::function<void(QMessageBox *)> &answer, int timeoutMs)
{
    auto *poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        answer(box);
    });
    poll->start(20);
    QTimer::singleShot(timeoutMs, poll, [poll] { poll->deleteLater(); }); // never outlives the wait
}
