/*
 * Checks the history database through its public calls and through the SQLite file behind them.
 * Tests of what lasts write with one store inside a block, so that it is closed, and then open a
 * second store on the same path. Files of older, newer or foreign layouts are made with plain SQL
 * over a named connection, which is removed before the store opens the file. Together they fix the
 * rules for an existing file: the two earlier layouts are carried over, a higher version is
 * refused and left in place, and an unusable file is renamed and replaced by an empty database.
 */
#include "history/historystore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One fixed morning, with the minute from 0 to 59 setting the order of entries. UTC keeps the
// comparison of a stored time independent of the machine's time zone.
QDateTime at(int minute)
{
    return QDateTime(QDate(2026, 3, 1), QTime(8, minute), Qt::UTC);
}

// Keeps the order of the entries, so one comparison checks both which rows came back and how they
// were sorted.
QStringList latexOf(const QList<HistoryStore::Entry> &entries)
{
    QStringList list;
    for (const HistoryStore::Entry &e : entries)
        list << e.latex;
    return list;
}

} // namespace

// The history database: what goes in, search, the cap, deleting, and a damaged file.
class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so no row sees a database
    // left by another.
    void init();
    void storesAndReadsBackAfterReopen();
    void searchMatchesWordsAsTheyStand_data();
    void searchMatchesWordsAsTheyStand();
    void keepsOnlyTheNewestUpToTheLimit();
    void removeAndClear();
    void damagedFileIsSetAsideAndANewOneStarted_data();
    void damagedFileIsSetAsideAndANewOneStarted();
    void otherLayoutIsSetAside_data();
    void otherLayoutIsSetAside();
    void firstLayoutIsCarriedOver();
    void keepsTheConfidence_data();
    void keepsTheConfidence();
    void secondLayoutIsCarriedOver();
    void newerVersionIsLeftAlone();

private:
    // The "data" folder does not exist in a new temporary folder. The store has to create it;
    // tests that write the file first create it themselves.
    QString path() const { return dir->filePath(QStringLiteral("data/history.sqlite")); }
    // A pointer, so that init() can replace the folder; the assignment deletes the previous one
    // with its files.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestHistoryStore::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestHistoryStore::storesAndReadsBackAfterReopen()
{
    // The first byte makes this invalid as UTF-8 text, so reading it back equal shows that the
    // thumbnail is kept as raw bytes.
    const QByteArray thumbnail("\x89PNG fake thumbnail bytes", 24);
    {
        HistoryStore store(path());
        QVERIFY2(store.isOpen(), qPrintable(store.errorText()));
        // A new row gives an id above 0. The rows go in with the times 1, 3 and 2, so the order
        // expected below can come neither from the order of insertion nor from its reverse.
        QVERIFY(store.add(at(1), thumbnail, QStringLiteral("x^2"), QStringLiteral("$x^2$")) > 0);
        QVERIFY(store.add(at(3), QByteArray(), QStringLiteral("\\frac{a}{b}"),
                          QStringLiteral("分数 $\\frac{a}{b}$")) > 0);
        QVERIFY(store.add(at(2), QByteArray(), QStringLiteral("y"), QString(),
                          QStringLiteral("<math><mi>y</mi></math>")) > 0);
    }
    HistoryStore store(path());
    QVERIFY(store.isOpen());
    // No path set aside means that the existing file was accepted and not replaced by a new one.
    QVERIFY(store.setAsidePath().isEmpty());
    const QList<HistoryStore::Entry> entries = store.entries();
    QCOMPARE(latexOf(entries), (QStringList{"\\frac{a}{b}", "y", "x^2"})); // newest first
    QCOMPARE(entries.at(0).text, QStringLiteral("分数 $\\frac{a}{b}$"));
    QCOMPARE(entries.at(0).time, at(3));
    QCOMPARE(entries.at(2).thumbnailPng, thumbnail);
    // The id taken from the list leads to the same row when it is fetched singly.
    QCOMPARE(store.entry(entries.at(2).id).latex, QStringLiteral("x^2"));
    QCOMPARE(entries.at(1).mathml, QStringLiteral("<math><mi>y</mi></math>"));
    QCOMPARE(entries.at(2).mathml, QString());

    // Only these columns exist: nothing of the account can be in the file.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
    // A second connection under its own name looks at the file without going through the store.
    db.setDatabaseName(path());
    QVERIFY(db.open());
    QSqlQuery columns(QStringLiteral("PRAGMA table_info(recognitions)"), db);
    QStringList names;
    // In the answer of table_info, column 1 holds the column's name.
    while (columns.next())
        names << columns.value(1).toString();
    QCOMPARE(names, (QStringList{"id", "created_ms", "thumbnail", "latex", "text", "mathml", "confidence"}));
    db.close();
    // removeDatabase() warns while a QSqlDatabase still refers to the connection, so the handle is
    // replaced by an empty one first.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
}

// Expected results for the three rows that the test adds. A search may match the LaTeX or the
// text, and the results are listed newest first.
void TestHistoryStore::searchMatchesWordsAsTheyStand_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("in latex") << "frac" << QStringList{"\\frac{1}{2}"};
    QTest::newRow("in text, Chinese") << "面积" << QStringList{"a_b"};
    QTest::newRow("ASCII case does not matter") << "FRAC" << QStringList{"\\frac{1}{2}"};
    // As a wildcard, a percent sign would match all three rows; taken literally it is found just
    // in the third.
    QTest::newRow("% is no wildcard") << "%" << QStringList{"50\\%"};
    QTest::newRow("_ is no wildcard") << "a_b" << QStringList{"a_b"};
    // Finds nothing, and the count after the search shows that the table and its three rows are
    // still there.
    QTest::newRow("quote and SQL stay text") << "'; DROP TABLE recognitions; --" << QStringList{};
    // The search is a backslash and a percent sign in succession. The row with \frac has a
    // backslash too, but no percent sign after it.
    QTest::newRow("backslash") << "\\%" << QStringList{"50\\%"};
    QTest::newRow("empty lists all") << "" << QStringList{"50\\%", "a_b", "\\frac{1}{2}"};
}

void TestHistoryStore::searchMatchesWordsAsTheyStand()
{
    QFETCH(QString, search);
    QFETCH(QStringList, found);
    HistoryStore store(path());
    store.add(at(1), {}, QStringLiteral("\\frac{1}{2}"), QStringLiteral("half"));
    store.add(at(2), {}, QStringLiteral("a_b"), QStringLiteral("面积 is axb"));
    store.add(at(3), {}, QStringLiteral("50\\%"), QStringLiteral("percent"));
    QCOMPARE(latexOf(store.entries(search)), found);
    QCOMPARE(store.count(), 3);
}

void TestHistoryStore::keepsOnlyTheNewestUpToTheLimit()
{
    {
        // With a limit of 5, the twelve additions f0 to f11 leave f7 to f11.
        HistoryStore store(path(), 5);
        for (int i = 0; i < 12; ++i)
            QVERIFY(store.add(at(i), {}, QStringLiteral("f%1").arg(i), QString()) > 0);
        QCOMPARE(store.count(), 5);
        QCOMPARE(latexOf(store.entries()), (QStringList{"f11", "f10", "f9", "f8", "f7"}));
    }
    // A smaller limit at the next start trims at the next addition.
    HistoryStore store(path(), 2);
    // Opening with a smaller limit removes nothing yet, so the five rows are still there. The next
    // addition makes six and cuts them to the newest two, "new" and "f11".
    QCOMPARE(store.count(), 5);
    store.add(at(30), {}, QStringLiteral("new"), QString());
    QCOMPARE(latexOf(store.entries()), (QStringList{"new", "f11"}));
    // The default is a thousand.
    QCOMPARE(HistoryStore(dir->filePath(QStringLiteral("other.sqlite"))).limit(), 1000);
}

void TestHistoryStore::removeAndClear()
{
    HistoryStore store(path());
    const qint64 a = store.add(at(1), {}, QStringLiteral("a"), QString());
    store.add(at(2), {}, QStringLiteral("b"), QString());
    QVERIFY(store.remove(a));
    // The row is already gone, so a second removal of the same id reports false.
    QVERIFY(!store.remove(a));
    QCOMPARE(latexOf(store.entries()), QStringList{"b"});
    QVERIFY(store.clear());
    QCOMPARE(store.count(), 0);
    // Clearing empties the table but leaves the store ready for new rows.
    QVERIFY(store.add(at(3), {}, QStringLiteral("c"), QString()) > 0);
}

void TestHistoryStore::damagedFileIsSetAsideAndANewOneStarted_data()
{
    QTest::addColumn<QByteArray>("damage"); // written over the file from byte 0, or the whole file
    QTest::addColumn<bool>("overwriteHeader");
    // With false, the file is cut to nothing first and then holds just this text.
    QTest::newRow("not a database at all") << QByteArray("this is a text file, not SQLite\n") << false;
    // With true, the first 100 bytes are overwritten, which is the length of an SQLite file
    // header, and the bytes after them stay as they were.
    QTest::newRow("header destroyed") << QByteArray(100, '\xee') << true;
}

void TestHistoryStore::damagedFileIsSetAsideAndANewOneStarted()
{
    QFETCH(QByteArray, damage);
    QFETCH(bool, overwriteHeader);
    {
        // The block closes the store before the file is damaged, so the damage lands on a finished
        // database.
        HistoryStore store(path());
        store.add(at(1), {}, QStringLiteral("kept aside"), QString());
    }
    QFile file(path());
    // ReadWrite keeps the old content and starts writing at byte 0; Truncate empties the file
    // first.
    QVERIFY(file.open(overwriteHeader ? QIODevice::ReadWrite : (QIODevice::WriteOnly | QIODevice::Truncate)));
    file.write(damage);
    file.close();
    QFile original(path());
    QVERIFY(original.open(QIODevice::ReadOnly));
    // Read back after the damage, because with a destroyed header the file still holds old pages
    // besides the damage itself. This is what the renamed file has to equal.
    const QByteArray damagedBytes = original.readAll();
    original.close();

    HistoryStore store(path());
    QVERIFY2(store.isOpen(), qPrintable(store.errorText()));
    QVERIFY(!store.setAsidePath().isEmpty());
    QVERIFY(store.setAsidePath().startsWith(path() + QStringLiteral(".damaged-")));
    QFile aside(store.setAsidePath());
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), damagedBytes); // moved, byte for byte, never deleted
    QCOMPARE(store.count(), 0);
    QVERIFY(store.add(at(2), {}, QStringLiteral("fresh"), QString()) > 0);

    // A second damage on the same second gets its own name.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("again not a database");
    file.close();
    HistoryStore again(path());
    QVERIFY(again.isOpen());
    // Both names begin with the same ".damaged-" prefix, so the second must differ after it or it
    // would take the place of the first. The folder then holds two such files.
    QVERIFY(again.setAsidePath() != store.setAsidePath());
    QCOMPARE(QDir(dir->filePath(QStringLiteral("data"))).entryList({QStringLiteral("*.damaged-*")}).size(),
             2);
}

void TestHistoryStore::otherLayoutIsSetAside_data()
{
    QTest::addColumn<QStringList>("statements"); // make the foreign database
    // The version number alone does not make a file usable: this one claims version 1 but lacks
    // the thumbnail and text columns.
    QTest::newRow("a column missing, same version") << QStringList{
        "CREATE TABLE recognitions (id INTEGER PRIMARY KEY, created_ms INTEGER, latex TEXT)",
        "INSERT INTO recognitions (created_ms, latex) VALUES (1, 'theirs')", "PRAGMA user_version = 1"};
    QTest::newRow("no such table, same version") << QStringList{
        "CREATE TABLE notes (body TEXT)", "INSERT INTO notes VALUES ('theirs')", "PRAGMA user_version = 1"};
    QTest::newRow("a foreign table of that name, no version")
        << QStringList{"CREATE TABLE recognitions (body TEXT)", "INSERT INTO recognitions VALUES ('theirs')"};
}

// A sound database of another layout is no usable history: it is set aside whole and a new one begun.
void TestHistoryStore::otherLayoutIsSetAside()
{
    QFETCH(QStringList, statements);
    // SQLite creates a missing file but not a missing folder.
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("data"))));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
        db.setDatabaseName(path());
        QVERIFY(db.open());
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            QVERIFY2(query.exec(statement), qPrintable(statement));
        }
        db.close();
    }
    // Stands after the block, where the handle and the queries that used the connection no longer
    // exist.
    QSqlDatabase::removeDatabase(QStringLiteral("foreign"));

    HistoryStore store(path());
    QVERIFY2(store.isOpen(), qPrintable(store.errorText()));
    QVERIFY(store.setAsidePath().startsWith(path() + QStringLiteral(".damaged-")));
    QCOMPARE(store.count(), 0);
    QVERIFY(store.add(at(1), {}, QStringLiteral("ours"), QString()) > 0);
    QFile aside(store.setAsidePath());
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // SQLite writes a short text into its page as it is, so the row can be found in the raw bytes
    // without opening the file as a database.
    QVERIFY(aside.readAll().contains("theirs")); // kept, with its rows
}

// A file of the first layout, without MathML: its rows stay and new ones keep their MathML.
void TestHistoryStore::firstLayoutIsCarriedOver()
{
    QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QSqlQuery query(db);
        // The first layout had neither a mathml nor a confidence column; the table is built by
        // hand because the store now creates a later one.
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE recognitions (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                          "created_ms INTEGER NOT NULL, thumbnail BLOB, latex TEXT NOT NULL, "
                                          "text TEXT NOT NULL)")));
        // A creation time of 1000 ms is one second after the epoch, so this row sorts behind the
        // one added with at(5).
        QVERIFY(query.exec(QStringLiteral("INSERT INTO recognitions (created_ms, thumbnail, latex, text) "
                                          "VALUES (1000, NULL, 'old', '$old$')")));
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = 1")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first"));
    HistoryStore store(path());
    QVERIFY2(store.isOpen(), qPrintable(store.errorText()));
    // The file was upgraded in place; had it been set aside, the old row would be missing from the
    // list below.
    QVERIFY(store.setAsidePath().isEmpty());
    QVERIFY(store.add(at(5), {}, QStringLiteral("new"), QString(), QStringLiteral("<math/>")) > 0);
    const QList<HistoryStore::Entry> entries = store.entries();
    QCOMPARE(latexOf(entries), (QStringList{"new", "old"}));
    QCOMPARE(entries.at(0).mathml, QStringLiteral("<math/>"));
    // A row from before the mathml column reads as having an empty one.
    QCOMPARE(entries.at(1).mathml, QString());
    QCOMPARE(entries.at(1).text, QStringLiteral("$old$"));
}

// A confidence lies in 0..1 and -1 stands for none. An entry is doubtful from 0 up to but not
// including 0.5, so 0.0 is a doubtful result while -1 is no result at all. A value above 1 is not
// clamped but stored as none: 1.5 comes back as -1.
void TestHistoryStore::keepsTheConfidence_data()
{
    QTest::addColumn<double>("given");
    QTest::addColumn<double>("kept");
    QTest::addColumn<bool>("doubtful");
    QTest::newRow("none") << -1.0 << -1.0 << false;
    QTest::newRow("low") << 0.125 << 0.125 << true;
    QTest::newRow("zero") << 0.0 << 0.0 << true;
    QTest::newRow("at the mark") << 0.5 << 0.5 << false;
    QTest::newRow("high") << 0.875 << 0.875 << false;
    QTest::newRow("past one: none") << 1.5 << -1.0 << false;
}

void TestHistoryStore::keepsTheConfidence()
{
    QFETCH(double, given);
    QFETCH(double, kept);
    QFETCH(bool, doubtful);
    {
        HistoryStore store(path());
        QVERIFY(store.add(at(1), {}, QStringLiteral("x"), QStringLiteral("$x$"), QString(), given) > 0);
    }
    HistoryStore store(path());
    // value(0) gives a default entry if the list is empty, where at(0) would stop the program.
    const HistoryStore::Entry entry = store.entries().value(0);
    QCOMPARE(entry.confidence, kept);
    QCOMPARE(entry.isDoubtful(), doubtful);
    // The list and the single fetch must agree on the confidence.
    QCOMPARE(store.entry(entry.id).confidence, kept);
}

// A file of the second layout, with MathML but no confidence: its rows stay, unmarked, and new rows
// keep their confidence.
void TestHistoryStore::secondLayoutIsCarriedOver()
{
    QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("second"));
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE recognitions (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                          "created_ms INTEGER NOT NULL, thumbnail BLOB, latex TEXT NOT NULL, "
                                          "text TEXT NOT NULL, mathml TEXT NOT NULL DEFAULT '')")));
        // %1 stands in the statement three times and a single arg() fills them all: for i = 1 the
        // row has the time 1001, the LaTeX old1001 and the text $old1001$.
        for (int i = 0; i < 3; ++i)
            QVERIFY(
                query.exec(QStringLiteral("INSERT INTO recognitions (created_ms, thumbnail, latex, text, "
                                          "mathml) VALUES (%1, x'89504e47', 'old%1', '$old%1$', '<math/>')")
                               .arg(1000 + i)));
        QVERIFY(query.exec(QStringLiteral("PRAGMA user_version = 2")));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("second"));
    {
        HistoryStore store(path());
        QVERIFY2(store.isOpen(), qPrintable(store.errorText()));
        QVERIFY(store.setAsidePath().isEmpty());
        // A confidence of 0.25 is below the mark of 0.5, so the new row comes back doubtful.
        QVERIFY(store.add(at(5), {}, QStringLiteral("new"), QString(), QString(), 0.25) > 0);
    }
    HistoryStore store(path()); // and opens again as the new layout
    QVERIFY2(store.isOpen(), qPrintable(store.errorText()));
    const QList<HistoryStore::Entry> entries = store.entries();
    QCOMPARE(latexOf(entries), (QStringList{"new", "old1002", "old1001", "old1000"}));
    QVERIFY(entries.at(0).isDoubtful());
    for (int i = 1; i < 4; ++i) {
        // Old rows get -1 and not 0, because a confidence of 0 would mark them as doubtful.
        QCOMPARE(entries.at(i).confidence, -1.0);
        QVERIFY(!entries.at(i).isDoubtful());
        QCOMPARE(entries.at(i).mathml, QStringLiteral("<math/>"));
        QCOMPARE(entries.at(i).thumbnailPng, QByteArray("\x89PNG"));
    }
    // The dollar signs occur in the text column but not in the LaTeX, so the match can come only
    // from the text.
    QCOMPARE(store.entries(QStringLiteral("$old1001$")).size(), 1); // found by its text
}

void TestHistoryStore::newerVersionIsLeftAlone()
{
    {
        HistoryStore store(path());
        store.add(at(1), {}, QStringLiteral("x"), QString());
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bump"));
        db.setDatabaseName(path());
        QVERIFY(db.open());
        // The constructor runs the statement at once, so the temporary query is enough. The file
        // keeps its sound table; just its version is higher than the store knows.
        QSqlQuery(QStringLiteral("PRAGMA user_version = 7"), db);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bump"));
    HistoryStore store(path());
    // A file of a newer version is neither opened nor renamed: the store stays closed with an
    // error text, and the file remains at its path.
    QVERIFY(!store.isOpen());
    QVERIFY(store.setAsidePath().isEmpty());
    QVERIFY(!store.errorText().isEmpty());
    QVERIFY(QFile::exists(path()));
    // Adding to a store that is not open returns 0, which is no valid id.
    QCOMPARE(store.add(at(2), {}, QStringLiteral("y"), QString()), 0);
}

// The store needs no window system, so a QCoreApplication is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
