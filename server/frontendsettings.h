#pragma once

#include <QString>

class QSettings;

// How much the HTTPS front end accepts and how the work behind it is spread over threads. Read from
// the [limits] and [workers] groups of the service's INI file; every value has a default.
struct FrontEndSettings
{
    // [limits]
    int maxConnections = 1024;                      // open connections in all
    int maxConnectionsPerAddress = 64;              // open connections from one client address
    int maxHeaderBytes = 16 * 1024;                 // request line and header fields, blank line included
    int maxHeaderCount = 64;                        // header fields of one request
    qint64 maxBodyBytes = 16 * 1024 * 1024;         // one request body, chunked or not
    qint64 maxBufferedBodyBytes = 64 * 1024 * 1024; // all request bodies held at once
    int requestTimeoutSeconds = 30; // from the first byte of a request to its last, not renewed per read
    int idleTimeoutSeconds = 60;    // a kept-alive connection waiting for its next request

    // [workers]
    int ioThreads = 2;      // threads that run the connections
    int generalThreads = 4; // sign-in by token, price list, sign-out, payment code, avatars, pages
    // Recognitions, hence also pictures decoded at once. One recognition of the largest picture
    // takes up to 192 MB, so the default keeps the service within 500 MB whatever the clients send.
    int recognitionThreads = 1;
    int recognitionQueue = 8; // recognitions waiting; beyond this the service answers busy
    int hashingThreads = 1;   // password hashing: typed sign-in and registration (64 MiB each)
    int hashingQueue = 32;    // hashing calls waiting; beyond this the service answers busy

    // Reads the two groups; on a bad value returns false and names the setting in *error.
    static bool read(const QSettings &ini, FrontEndSettings *settings, QString *error);
};
