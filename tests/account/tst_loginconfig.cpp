/*
 * Checks LoginConfig from both ends: some tests save a sign-in and inspect the raw bytes of the
 * file, others write the file by hand and look at the request that is read from it. Both ways go
 * through LoginConfig::filePath(), which initTestCase points into one temporary directory, so that
 * has to run first. The file is removed before each test, and no test relies on what an earlier
 * one saved. The tests that save a token expect a sealed value, so they need a secret store that
 * answers.
 */
#include "client/appdirectory.h"
#include "client/keychaintokensealer.h"
#include "client/loginconfig.h"
#include "client/protectedtoken.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

// config.ini: the four keys in their order, values that QSettings reads back unchanged, and a token
// that is sealed under a key from the secret store and never written in the clear.
class TestLoginConfig : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls initTestCase once, and init before each test function and again before each row
    // of a data-driven one.
    void initTestCase();
    void init();

    void writesTheFourKeysInOrder();
    void valuesReadBackUnchanged_data();
    void valuesReadBackUnchanged();
    void readAutoLogin_data();
    void readAutoLogin();
    void sealedTokenNeedsTheStoredKey();
    void keyIsMadeOnFirstSealOnly();

private:
    // The two helpers are not slots, so QtTest does not run them as tests.
    QByteArray configText() const;
    void writeConfig(const QByteArray &text);

    QTemporaryDir dir;
};

QByteArray TestLoginConfig::configText() const
{
    // A file that cannot be opened gives an empty array, so a missing file shows up as a failed
    // comparison in the caller.
    QFile file(LoginConfig::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestLoginConfig::writeConfig(const QByteArray &text)
{
    // The QFile closes when the helper returns, which flushes the text before the caller lets
    // LoginConfig read it.
    QFile file(LoginConfig::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
}

void TestLoginConfig::initTestCase()
{
    QVERIFY(dir.isValid());
    AppDirectory::setPathForTests(dir.path());
}

void TestLoginConfig::init()
{
    // Also runs between data rows, so a row cannot pass on the values that the row before it
    // saved.
    QFile::remove(LoginConfig::filePath());
}

void TestLoginConfig::writesTheFourKeysInOrder()
{
    QVERIFY(LoginConfig().saveLoginConfig(QStringLiteral("u-1"), QStringLiteral("tok-SECRET-1"),
                                          QStringLiteral("a@example.test"), 1));
    const QList<QByteArray> lines = configText().split('\n');
    // The header and four keys make five lines, and the newline after the last one adds an empty
    // sixth piece to the split.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QByteArray("[General]"));
    QCOMPARE(lines[1], QByteArray("u=u-1"));
    // Only the marker can be compared, because the sealed part differs at each save.
    QVERIFY(lines[2].startsWith("t=" + QByteArray(ProtectedToken::marker.data())));
    QCOMPARE(lines[3], QByteArray("e=a@example.test"));
    QCOMPARE(lines[4], QByteArray("a=yes"));
    QVERIFY(!configText().contains("tok-SECRET-1"));
    // Looks for the encoded form too, since a token that was merely base64-encoded would pass the
    // check above.
    QVERIFY(!configText().contains(QByteArray("tok-SECRET-1").toBase64()));

    // A second save replaces all the values. Empty ones keep their key, and an empty token is
    // written without the marker.
    QVERIFY(LoginConfig().saveLoginConfig(QString(), QString(), QString(), 0));
    QCOMPARE(configText(), QByteArray("[General]\nu=\nt=\ne=\na=no\n"));
}

void TestLoginConfig::valuesReadBackUnchanged_data()
{
    // Each row holds something the INI format gives a meaning to: outer spaces are trimmed unless
    // quoted, a semicolon starts a comment, a comma makes a list, and a leading @ introduces a
    // typed value.
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("user-01");
    QTest::newRow("spaces around") << QStringLiteral("  padded  ");
    QTest::newRow("separators") << QStringLiteral("a;b,c=d");
    QTest::newRow("quotes and backslashes") << QStringLiteral("say \"hi\" \\ bye");
    QTest::newRow("leading at") << QStringLiteral("@ByteArray(x)");
    QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\n[General]\nu=evil");
    // A hex escape in the INI format has no fixed length, so a following character such as a or 1
    // would be read as part of it unless it is escaped as well.
    QTest::newRow("control then hex digit") << QString(QChar(1)) + QStringLiteral("a1");
    QTest::newRow("chinese then hex digit") << QStringLiteral("张三abc");
    QTest::newRow("e-mail") << QStringLiteral("zhang.san+tag@example.test");
}

void TestLoginConfig::valuesReadBackUnchanged()
{
    QFETCH(QString, value);
    // The same value goes in as user id and as e-mail, so both keys are tested by each row.
    QVERIFY(LoginConfig().saveLoginConfig(value, QString(), value, 0));

    const QSettings ini(LoginConfig::filePath(), QSettings::IniFormat);
    QCOMPARE(ini.status(), QSettings::NoError);
    QCOMPARE(ini.value(QStringLiteral("u")).toString(), value);
    QCOMPARE(ini.value(QStringLiteral("e")).toString(), value);
    // childKeys() returns the names sorted, not in the order u, t, e, a of the file.
    QCOMPARE(ini.childKeys(), (QStringList{"a", "e", "t", "u"})); // nothing smuggled in

    // The line is the one QSettings itself would write.
    const QString reference = dir.filePath(QStringLiteral("reference.ini"));
    // init removes config.ini only, so the reference left by the previous row has to go here.
    QFile::remove(reference);
    {
        // The inner block ends the writer's life, and its destructor writes the file out before it
        // is read below.
        QSettings writer(reference, QSettings::IniFormat);
        writer.setValue(QStringLiteral("u"), value);
    }
    QFile file(reference);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> referenceLines = file.readAll().split('\n');
    // Piece 1 is the line after the [General] header. value() gives an empty array if there is no
    // such line, where an index would assert.
    QCOMPARE(configText().split('\n').value(1), referenceLines.value(1));
}

void TestLoginConfig::readAutoLogin_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("autoFlag");
    QTest::addColumn<QString>("email");

    QTest::newRow("stored sign-in") << QByteArray("[General]\nu=u-1\nt=plain\ne=a@b.test\na=yes\n") << "u-1"
                                    << "plain" << 1 << "a@b.test";
    // The quotes carry the spaces through the INI parser, so the trimming seen here is done by
    // readAutoLogin.
    QTest::newRow("yes between spaces")
        << QByteArray("[General]\nu=\" u-1 \"\nt=plain\ne=e\na=\"  yes \"\n") << "u-1"
        << "plain" << 1 << "e";
    // Only the exact lower-case word turns the flag on; Yes and 1 both give 0.
    QTest::newRow("Yes") << QByteArray("[General]\nu=u\nt=plain\ne=e\na=Yes\n") << "u"
                         << "plain" << 0 << "e";
    QTest::newRow("1") << QByteArray("[General]\nu=u\nt=plain\ne=e\na=1\n") << "u"
                       << "plain" << 0 << "e";
    QTest::newRow("keys missing") << QByteArray("[General]\n") << ""
                                  << "" << 0 << "";
    // The length is passed because the bytes contain zeros, at which a constructor without it
    // would stop.
    QTest::newRow("not an ini file") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0garbage", 19) << ""
                                     << "" << 0 << "";
    // The token comes back empty while user id, e-mail and flag are still delivered, so an
    // unreadable token does not cost the rest.
    QTest::newRow("marked token that cannot be opened")
        << QByteArray("[General]\nu=u\nt=sealed1:"
                      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\ne=e\na=yes\n")
        << "u"
        << "" << 1 << "e";
    QTest::newRow("marked token not base64")
        << QByteArray("[General]\nu=u\nt=sealed1:***\ne=e\na=yes\n") << "u"
        << "" << 1 << "e";
}

void TestLoginConfig::readAutoLogin()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, userId);
    QFETCH(QString, token);
    QFETCH(int, autoFlag);
    QFETCH(QString, email);

    writeConfig(file);
    const QJsonObject request = LoginConfig().readAutoLogin();
    // keys() is sorted as well, and comparing the full list also catches an extra key.
    QCOMPARE(request.keys(), (QStringList{"auto", "email", "token", "user_id"}));
    QCOMPARE(request.value(QLatin1String("user_id")), QJsonValue(userId));
    QCOMPARE(request.value(QLatin1String("token")), QJsonValue(token));
    QCOMPARE(request.value(QLatin1String("auto")), QJsonValue(autoFlag)); // a number
    QCOMPARE(request.value(QLatin1String("email")), QJsonValue(email));
}

void TestLoginConfig::sealedTokenNeedsTheStoredKey()
{
    QVERIFY(LoginConfig().saveLoginConfig(QStringLiteral("u"), QStringLiteral("tok-ABC"), QStringLiteral("e"),
                                          1));
    const QByteArray first = configText();

    // A sealer that knows nothing yet fetches the key from the store.
    KeychainTokenSealer fresh;
    QCOMPARE(LoginConfig(SigningSettings(), fresh).readAutoLogin().value(QLatin1String("token")).toString(),
             QStringLiteral("tok-ABC"));

    // Every sealing is different (a fresh nonce), and a changed byte does not open.
    QVERIFY(LoginConfig().saveLoginConfig(QStringLiteral("u"), QStringLiteral("tok-ABC"), QStringLiteral("e"),
                                          1));
    QVERIFY(configText() != first);
    // Read through QSettings so that any INI quoting is undone before the marker is cut off.
    const QString stored = QSettings(LoginConfig::filePath(), QSettings::IniFormat).value("t").toString();
    QByteArray sealed = QByteArray::fromBase64(stored.mid(ProtectedToken::marker.size()).toLatin1(),
                                               QByteArray::Base64UrlEncoding);
    // Flipping the lowest bit always changes the byte and keeps the length, so 0x40 would become
    // 0x41.
    sealed[sealed.size() - 1] = char(sealed.at(sealed.size() - 1) ^ 1);
    // The marker is put back, as a value without it would be taken for a plain token and returned
    // unchanged.
    const QString tampered =
        ProtectedToken::marker +
        QString::fromLatin1(sealed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QCOMPARE(ProtectedToken::reveal(tampered, fresh), QString());

    // Under another key (another user or machine) the value reads as empty.
    KeychainTokenSealer otherUser(KeychainTokenSealer::kDefaultTimeoutMs,
                                  QStringLiteral("LumoMathTest-") + QUuid::createUuid().toString());
    // The first seal gives this sealer a key of its own. Without it, the empty result below could
    // come from having no key rather than from having the wrong one.
    QVERIFY(otherUser.seal("made to create a key").has_value());
    QCOMPARE(ProtectedToken::reveal(stored, otherUser), QString());
}

void TestLoginConfig::keyIsMadeOnFirstSealOnly()
{
    // The random name makes sure that no key from an earlier run is found.
    KeychainTokenSealer sealer(KeychainTokenSealer::kDefaultTimeoutMs,
                               QStringLiteral("LumoMathTest-") + QUuid::createUuid().toString());
    QVERIFY(!sealer.open(QByteArray(64, 'x')).has_value()); // opening makes no key
    const std::optional<QByteArray> sealed = sealer.seal("secret");
    QVERIFY(sealed.has_value());
    QVERIFY(!sealed->contains("secret"));
    // Comparing optionals checks in one step that the value opened and that its bytes are right.
    QCOMPARE(sealer.open(*sealed), std::optional<QByteArray>(QByteArray("secret")));
}

QTEST_GUILESS_MAIN(TestLoginConfig)
#include "tst_loginconfig.moc"
