/*
 * Keeps recognitions in one SQLite table and brings files of earlier layouts up to date on
 * opening. The constructor calls openFile(), which has prepareSchema() check and upgrade the file;
 * on Damaged the file is moved aside and opening is tried once more, while on Failed it stays in
 * place. Later operations find the connection by its name and return an empty, zero or false
 * result while the store is not open. Qt ties a connection to the thread that made it, so the
 * store must be used from that thread.
 */
#include "history/historystore.h"

#include "protocol/serviceprotocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

// 1: the first layout; 2: adds the MathML of each formula; 3: adds the service's confidence (NULL
// when it gave none).
constexpr int kSchemaVersion = 3;

// readEntry() reads these columns by position, so this order and its indices must change together.
const char *const kColumns = "id, created_ms, thumbnail, latex, text, mathml, confidence";

QString tr(const char *text)
{
    return QCoreApplication::translate("HistoryStore", text);
}

// LIKE treats % and _ as wildcards; the user's words are matched as they stand.
QString likePattern(const QString &search)
{
    // Backslashes are doubled first; done later, this would also double the ones added for % and
    // _. The search 50%_a becomes %50\%\_a%.
    QString escaped = search;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

HistoryStore::Entry readEntry(const QSqlQuery &query)
{
    HistoryStore::Entry e;
    e.id = query.value(0).toLongLong();
    e.time = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong(), Qt::UTC);
    e.thumbnailPng = query.value(2).toByteArray();
    e.latex = query.value(3).toString();
    e.text = query.value(4).toString();
    e.mathml = query.value(5).toString();
    e.confidence = query.value(6).isNull() ? -1 : query.value(6).toDouble();
    return e;
}

} // namespace

// The limit is at least 1, since LIMIT 0 would make add() delete every row and SQLite takes a
// negative LIMIT as none. The random connection name keeps several stores apart in Qt's
// process-wide list of connections.
HistoryStore::HistoryStore(const QString &filePath, int limit)
    : path(filePath),
      connectionName(QStringLiteral("history-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      maxEntries(qMax(1, limit))
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        error = tr("缺少 SQLite 数据库驱动");
        return;
    }
    // SQLite creates a missing file but not its directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const Outcome first = openFile();
    if (first == Outcome::Opened)
        return;
    // The file must be closed before it is renamed, which Windows refuses for a file in use, and
    // the connection name must be free for the second openFile().
    closeConnection();
    // The file is there but is not a usable history: keep it aside and begin anew.
    if (first == Outcome::Damaged && setAsideDamagedFile() && openFile() == Outcome::Opened)
        return;
    closeConnection();
}

HistoryStore::~HistoryStore()
{
    closeConnection();
}

void HistoryStore::closeConnection()
{
    if (QSqlDatabase::contains(connectionName)) {
        {
            // The inner scope destroys this handle before removeDatabase(), which needs all
            // handles gone. The false keeps database() from reopening a closed connection just to
            // close it.
            QSqlDatabase db = QSqlDatabase::database(connectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName);
    }
    open = false;
}

HistoryStore::Outcome HistoryStore::openFile()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    if (!db.open()) {
        // A file that will not open may only lack permissions, so this counts as Failed and the
        // file is not moved.
        error = db.lastError().text();
        return Outcome::Failed;
    }
    const Outcome outcome = prepareSchema();
    open = outcome == Outcome::Opened;
    // Clears the message left by a first attempt on a damaged file.
    if (open)
        error.clear();
    return outcome;
}

HistoryStore::Outcome HistoryStore::prepareSchema()
{
    QSqlDatabase db = QSqlDatabase::database(connectionName);
    QSqlQuery query(db);
    // A damaged or foreign file fails here: not a database, or a broken page.
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next() ||
        query.value(0).toString() != QLatin1String("ok")) {
        // quick_check reports damage as rows of text while the query itself succeeds, so the
        // message then comes from the row.
        error = query.lastError().isValid() ? query.lastError().text() : query.value(0).toString();
        return Outcome::Damaged;
    }
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error = query.lastError().text();
        return Outcome::Damaged;
    }
    // A newly created file reads as version 0 and goes on to the table creation below.
    const int version = query.value(0).toInt();
    if (version > kSchemaVersion) {
        error = tr("识别历史由更新版本的程序写入");
        return Outcome::Failed; // not damaged: left as it is for that version
    }
    // An earlier layout's file keeps its rows (without MathML or confidence), once it shows that layout.
    const QString earlierColumns = version == 1
                                       ? QStringLiteral("id, created_ms, thumbnail, latex, text")
                                       : QStringLiteral("id, created_ms, thumbnail, latex, text, mathml");
    // Run before anything is altered, so that a foreign database that happens to carry version 1
    // or 2 is not changed.
    if ((version == 1 || version == 2) &&
        !query.exec(QStringLiteral("SELECT %1 FROM recognitions LIMIT 1").arg(earlierColumns))) {
        error = query.lastError().text();
        return Outcome::Damaged;
    }
    if (version < kSchemaVersion) {
        // One transaction: a file is either carried over whole or left as it was.
        QSqlDatabase::database(connectionName).transaction();
        // The chain stops at the first failing statement, so lastError() below belongs to that
        // one. Version 0 needs only the CREATE, version 1 gets both columns, and version 2 only
        // the confidence; for those two the table exists and the CREATE does nothing. The version
        // number is part of the transaction too, so a rollback restores it along with the table.
        const bool created =
            query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS recognitions ("
                                      "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "created_ms INTEGER NOT NULL, "
                                      "thumbnail BLOB, "
                                      "latex TEXT NOT NULL, "
                                      "text TEXT NOT NULL, "
                                      "mathml TEXT NOT NULL DEFAULT '', "
                                      "confidence REAL)")) &&
            (version != 1 || query.exec(QStringLiteral(
                                 "ALTER TABLE recognitions ADD COLUMN mathml TEXT NOT NULL DEFAULT ''"))) &&
            ((version != 1 && version != 2) ||
             query.exec(QStringLiteral("ALTER TABLE recognitions ADD COLUMN confidence REAL"))) &&
            query.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        if (!created) {
            error = query.lastError().text(); // a read-only file or a full disk, not damage
            QSqlDatabase::database(connectionName).rollback();
            return Outcome::Failed;
        }
        if (!QSqlDatabase::database(connectionName).commit()) {
            error = QSqlDatabase::database(connectionName).lastError().text();
            return Outcome::Failed;
        }
    }
    // A file of the right version but another layout is not a usable history either.
    if (!query.exec(QStringLiteral("SELECT %1 FROM recognitions LIMIT 1").arg(QLatin1String(kColumns)))) {
        error = query.lastError().text();
        return Outcome::Damaged;
    }
    return Outcome::Opened;
}

bool HistoryStore::setAsideDamagedFile()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    // QFile::rename() does not overwrite, so a second file set aside within the same second gets
    // "-2" after the stamp, the next "-3".
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".damaged-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(path, target)) {
        error = tr("无法移开损坏的历史文件 %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // A journal left beside the damaged file belongs to it, not to the new one.
    const QString journal = path + QStringLiteral("-journal");
    // SQLite finds a journal by its file name, so one left here could be played back into the new
    // database.
    if (QFileInfo::exists(journal))
        QFile::rename(journal, target + QStringLiteral("-journal"));
    setAside = target;
    return true;
}

bool HistoryStore::Entry::isDoubtful() const
{
    return ServiceConfidence::isDoubtful(confidence);
}

qint64 HistoryStore::add(const QDateTime &time, const QByteArray &thumbnailPng, const QString &latex,
                         const QString &text, const QString &mathml, double confidence)
{
    if (!open)
        return 0;
    QSqlDatabase db = QSqlDatabase::database(connectionName);
    // Insert and trim share one transaction, so a failed trim also takes back the new row.
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("INSERT INTO recognitions (created_ms, thumbnail, latex, text, mathml, confidence) "
                       "VALUES (:time, :thumbnail, :latex, :text, :mathml, :confidence)"));
    insert.bindValue(QStringLiteral(":time"), time.toMSecsSinceEpoch());
    insert.bindValue(QStringLiteral(":thumbnail"), thumbnailPng);
    // A null string would bind as SQL NULL; an absent text is an empty one.
    insert.bindValue(QStringLiteral(":latex"), latex.isNull() ? QStringLiteral("") : latex);
    insert.bindValue(QStringLiteral(":text"), text.isNull() ? QStringLiteral("") : text);
    insert.bindValue(QStringLiteral(":mathml"), mathml.isNull() ? QStringLiteral("") : mathml);
    // Values outside 0..1, the default -1 among them, are stored as NULL, which readEntry() turns
    // back into -1.
    insert.bindValue(QStringLiteral(":confidence"),
                     confidence >= 0 && confidence <= 1 ? QVariant(confidence) : QVariant(QVariant::Double));
    // Age goes by created_ms, not by order of insertion, and the higher id wins a tie. With a
    // limit of 3 and the times 10, 20, 20 and 30, the row at 10 is deleted.
    QSqlQuery trim(db);
    trim.prepare(
        QStringLiteral("DELETE FROM recognitions WHERE id NOT IN "
                       "(SELECT id FROM recognitions ORDER BY created_ms DESC, id DESC LIMIT :limit)"));
    trim.bindValue(QStringLiteral(":limit"), maxEntries);
    if (!insert.exec() || !trim.exec()) {
        // The trim runs only if the insert worked, so an insert without an error means the trim
        // failed.
        error = insert.lastError().isValid() ? insert.lastError().text() : trim.lastError().text();
        db.rollback();
        return 0;
    }
    // The DELETE does not change the last inserted id. AUTOINCREMENT ids start at 1 here, which
    // leaves 0 free to mean failure.
    const qint64 id = insert.lastInsertId().toLongLong();
    return db.commit() ? id : 0;
}

QList<HistoryStore::Entry> HistoryStore::entries(const QString &search) const
{
    QList<Entry> list;
    if (!open)
        return list;
    QSqlQuery query(QSqlDatabase::database(connectionName));
    const QString columns = QStringLiteral("SELECT %1 FROM recognitions ").arg(QLatin1String(kColumns));
    const QString order = QStringLiteral(" ORDER BY created_ms DESC, id DESC");
    if (search.isEmpty()) {
        query.prepare(columns + order);
    } else {
        // LIKE has no escape character in SQLite unless ESCAPE names one; without it the
        // backslashes from likePattern() would be matched as text.
        query.prepare(
            columns +
            QStringLiteral("WHERE latex LIKE :pattern ESCAPE '\\' OR text LIKE :pattern ESCAPE '\\'") +
            order);
        query.bindValue(QStringLiteral(":pattern"), likePattern(search));
    }
    // A failed query gives an empty list, just as a search without matches does.
    if (!query.exec())
        return list;
    while (query.next())
        list.append(readEntry(query));
    return list;
}

HistoryStore::Entry HistoryStore::entry(qint64 id) const
{
    if (!open)
        return {};
    QSqlQuery query(QSqlDatabase::database(connectionName));
    query.prepare(QStringLiteral("SELECT %1 FROM recognitions WHERE id = :id").arg(QLatin1String(kColumns)));
    query.bindValue(QStringLiteral(":id"), id);
    // An unknown id gives a default Entry, recognisable by its id of 0.
    if (!query.exec() || !query.next())
        return {};
    return readEntry(query);
}

bool HistoryStore::remove(qint64 id)
{
    if (!open)
        return false;
    QSqlQuery query(QSqlDatabase::database(connectionName));
    query.prepare(QStringLiteral("DELETE FROM recognitions WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    // A DELETE that matches no row still succeeds, so the row count tells whether the entry
    // existed.
    return query.exec() && query.numRowsAffected() == 1;
}

bool HistoryStore::clear()
{
    if (!open)
        return false;
    QSqlQuery query(QSqlDatabase::database(connectionName));
    // AUTOINCREMENT keeps its counter through this, so the ids of cleared entries are not given
    // out again.
    return query.exec(QStringLiteral("DELETE FROM recognitions"));
}

int HistoryStore::count() const
{
    if (!open)
        return 0;
    QSqlQuery query(QSqlDatabase::database(connectionName));
    // A failed query counts as 0, like an empty history.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM recognitions")) || !query.next())
        return 0;
    return query.value(0).toInt();
}
