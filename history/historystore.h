#ifndef LUMOMATH_HISTORYSTORE_H
#define LUMOMATH_HISTORYSTORE_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The local history of successful recognitions, in an SQLite database file: when, a thumbnail of the
// picture (PNG bytes), the LaTeX, the Markdown text, the MathML and the service's confidence. Nothing of the
// account goes in. The newest `limit` entries are kept; older ones are dropped as new ones arrive.
//
// A file that cannot be read as this database is renamed aside (never deleted) and a new one started;
// setAsidePath() then names where it went.
class HistoryStore
{
public:
    struct Entry
    {
        qint64 id = 0;
        QDateTime time; // UTC
        QByteArray thumbnailPng;
        QString latex;
        QString text;
        QString mathml;         // empty when the service gave none, and in rows of the first layout
        double confidence = -1; // 0..1; -1 when the service gave none, and in rows of earlier layouts

        bool isDoubtful() const;
    };

    static constexpr int kDefaultLimit = 1000;

    explicit HistoryStore(const QString &filePath, int limit = kDefaultLimit);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    bool isOpen() const { return open; }
    QString errorText() const { return error; }       // why the store could not be opened
    QString setAsidePath() const { return setAside; } // where a damaged file was moved, or empty

    // Adds an entry and drops the oldest beyond the limit; returns its id, or 0 on failure.
    qint64 add(const QDateTime &time, const QByteArray &thumbnailPng, const QString &latex,
               const QString &text, const QString &mathml = QString(), double confidence = -1);
    // Entries whose LaTeX or text contain `search` (case-insensitive for ASCII), newest first.
    QList<Entry> entries(const QString &search = QString()) const;
    Entry entry(qint64 id) const;
    bool remove(qint64 id);
    bool clear();
    int count() const;
    int limit() const { return maxEntries; }

private:
    enum class Outcome
    {
        Opened,
        Damaged,
        Failed
    };
    Outcome openFile();
    Outcome prepareSchema();
    bool setAsideDamagedFile();
    void closeConnection();

    QString path;
    QString connectionName;
    int maxEntries;
    bool open = false;
    QString error;
    QString setAside;
};

#endif
