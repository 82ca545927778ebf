#pragma once

#include <QString>
#include <QStringList>

// The command line of lumomath-service besides serving: its help text and the ready-to-run folder an
// operator starts from.
namespace ServiceCommands {

QString helpText();

// lumomath-service --make-folder DIR [--host NAME] [--port N] [--account NAME] [--email ADDRESS]:
// certificates, a commented service.ini, the account store with a first account (its password is
// printed once) and the clients' deployment.ini with the CA they trust. Returns the exit code.
int makeFolder(const QStringList &arguments);

} // namespace ServiceCommands
