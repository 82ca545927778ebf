// The account store, the same cases against SQLite and against a real PostgreSQL server that the test
// starts in a temporary folder.
#include "server/accountstore.h"
#include "server/serviceapi.h"
#include "server/serviceconfig.h"
#include "tests/server/temporarypostgres.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A service with a demo account and the test's signing values.
ServiceConfig demoConfig()
{
    // The signing values go into the service's settings here, and the tests build their
    // SignInSigner from the same key and salt but with the literals 23 and 10. A changed modulus
    // has to be changed in those places too, or the signatures stop matching.
    ServiceConfig config;
    config.signingKey = QStringLiteral("TestKey-abcdefghijklmnopqr");
    config.signingSalt = QStringLiteral("s4lt&Pep");
    config.signingModulus1 = 23;
    config.signingModulus2 = 10;
    // serviceTokensExpireAndAreCapped() works out the same 30 days by hand as 2,592,000 seconds,
    // so the two numbers have to move together.
    config.tokenLifetimeDays = 30;
    config.demoAccount = QStringLiteral("demo");
    config.demoPassword = QStringLiteral("demo-pass-42");
    config.demoEmail = QStringLiteral("demo@example.com");
    config.demoName = QStringLiteral("demo");
    return config;
}

} // namespace

// Qt Test runs initTestCase() first and then the private slots in the order declared, a slot with
// a _data partner once for each row that partner adds. The slots share one folder, one PostgreSQL
// server and one counter, but a store gets a new database each time, so accounts, orders and guess
// counts do not carry over from one row or slot to the next.
class TestAccountStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void accountsAndClashes_data() { backends(); }
    void accountsAndClashes();
    void tokensLiveAFixedTimeAndAtMostTenPerAccount_data() { backends(); }
    void tokensLiveAFixedTimeAndAtMostTenPerAccount();
    void creditIsTakenOneAtATime_data() { backends(); }
    void creditIsTakenOneAtATime();
    void ordersAreConfirmedOnce_data() { backends(); }
    void ordersAreConfirmedOnce();
    void attemptsAreLimitedPerWindow_data() { backends(); }
    void attemptsAreLimitedPerWindow();
    void guessesWaitLongerAfterEachMiss_data() { backends(); }
    void guessesWaitLongerAfterEachMiss();
    void guessesRacingAreCountedOnce_data() { backends(); }
    void guessesRacingAreCountedOnce();
    void refusesTextWithNul_data() { backends(); }
    void refusesTextWithNul();
    void serviceTokensExpireAndAreCapped_data() { backends(); }
    void serviceTokensExpireAndAreCapped();
    void signInTimeWindowEdges_data();
    void signInTimeWindowEdges();
    // This slot and the one after it have no _data partner, so there is no row name to read and
    // freshStore() gives them SQLite.
    void recognitionSharesAreGivenBack();
    void uncheckedGuessesAreGivenBack();
    void postgresOutageIsRefusedAndRecovered();

private:
    // Kept out of the slots section, because Qt Test would otherwise run it as a test of its own.
    void backends();
    std::unique_ptr<AccountStore> freshStore();
    // Returns the new account's id, or 0 when it could not be made or found again; callers check
    // for that with QVERIFY.
    qint64 newAccount(AccountStore &store, const QString &login, qint64 credit = 0);

    QTemporaryDir dir;
    TemporaryPostgres postgres;
    // Counts the databases made so far, so that no two rows or slots reuse a name, be it a file in
    // the folder or a database on the server.
    int databases = 0;
};

void TestAccountStore::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip the other slots, so none of them has to check
    // the folder or the server's start again.
    QVERIFY(dir.isValid());
    QString error;
    QVERIFY2(postgres.start(&error), qPrintable(error));
}

void TestAccountStore::backends()
{
    // QTest::newRow() needs a column to be defined before it. No slot fetches this one.
    QTest::addColumn<QString>("backend"); // freshStore() reads the row's name
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    // The name of this row is what selects PostgreSQL in freshStore(). Renamed in one place alone,
    // the row would quietly run against SQLite a second time.
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

// A store on an empty database of the current row's kind.
std::unique_ptr<AccountStore> TestAccountStore::freshStore()
{
    // The tag is null in a slot without rows, and qstrcmp() takes a null as different from the
    // text. Such slots, and signInTimeWindowEdges() with its own row names, therefore get SQLite.
    const bool postgresql = qstrcmp(QTest::currentDataTag(), "postgresql") == 0;
    const QString name = QStringLiteral("store%1").arg(++databases);
    QString error;
    const QString database =
        postgresql ? postgres.createDatabase(name, &error) : dir.filePath(name + QStringLiteral(".sqlite"));
    // QVERIFY cannot be used here, as it leaves the function without a value. The reason is
    // printed instead, and the caller's QVERIFY(store) fails the test if no store comes back. Only
    // the PostgreSQL branch can give an empty name, since the file path ends in ".sqlite".
    if (database.isEmpty())
        qWarning("%s", qPrintable(error));
    std::unique_ptr<AccountStore> store = AccountStore::open(database, &error);
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
}

// The login serves as display name too, and the address is the login followed by "@example.com",
// which a test must repeat when it builds a request for such an account, as is done for bob. The
// password hash is plain filler, so these accounts are used by id or by an issued token and not by
// password.
qint64 TestAccountStore::newAccount(AccountStore &store, const QString &login, qint64 credit)
{
    if (store.createAccount(login, login, login + QStringLiteral("@example.com"), QStringLiteral("hash"),
                            credit) != AccountStore::Clash::None)
        return 0;
    // createAccount() reports a clash but not the id, so the account is looked up again to get it.
    const std::optional<Account> account = store.findByLoginOrEmail(login);
    return account ? account->id : 0;
}

// Logins and addresses clash whatever their letter case, both when asked with findClash() and when
// an account is really made, and a refused creation leaves nothing behind.
void TestAccountStore::accountsAndClashes()
{
    const auto store = freshStore();
    QVERIFY(store);
    using Clash = AccountStore::Clash;
    // On an empty store neither value is taken, which rules out a findClash() that reports a clash
    // whatever it is given.
    QCOMPARE(store->findClash(QStringLiteral("alice"), QStringLiteral("alice@example.com")), Clash::None);
    QCOMPARE(store->createAccount(QStringLiteral("alice"), QStringLiteral("Alice 爱丽丝"),
                                  QStringLiteral("alice@example.com"), QStringLiteral("h1"), 7),
             Clash::None);
    // Each of the next two calls has one value that is taken in other letter case and one that is
    // free, so the result shows which of the two was matched.
    QCOMPARE(store->findClash(QStringLiteral("ALICE"), QStringLiteral("x@example.com")), Clash::Login);
    QCOMPARE(store->findClash(QStringLiteral("bob"), QStringLiteral("Alice@Example.com")), Clash::Email);
    // createAccount() has to find the clash itself: another request could take the login between a
    // findClash() and the creation.
    QCOMPARE(store->createAccount(QStringLiteral("Alice"), QStringLiteral("A"),
                                  QStringLiteral("y@example.com"), QStringLiteral("h2"), 0),
             Clash::Login);
    QCOMPARE(store->createAccount(QStringLiteral("bob"), QStringLiteral("B"),
                                  QStringLiteral("ALICE@example.com"), QStringLiteral("h2"), 0),
             Clash::Email);

    // Found by an address in other letter case, the account still comes back with the spelling it
    // was made with, and with "h1" and 7 from the first creation, not the values of the refused
    // ones.
    const std::optional<Account> byEmail = store->findByLoginOrEmail(QStringLiteral("alice@EXAMPLE.com"));
    QVERIFY(byEmail);
    QCOMPARE(byEmail->login, QStringLiteral("alice"));
    // The Chinese characters check that text outside ASCII survives the way into the database and
    // back.
    QCOMPARE(byEmail->name, QStringLiteral("Alice 爱丽丝"));
    QCOMPARE(byEmail->passwordHash, QStringLiteral("h1"));
    QCOMPARE(byEmail->credit, 7);
    QCOMPARE(byEmail->avatarKey.size(), 32);
    QCOMPARE(store->findByAvatarKey(byEmail->avatarKey)->id, byEmail->id);
    // The login "bob" was free, but its creation was refused for the address; the login must not
    // have been stored on its own.
    QVERIFY(!store->findByLoginOrEmail(QStringLiteral("bob")));
    // Text that would break a statement built by pasting is just a name that is not there.
    QVERIFY(!store->findByLoginOrEmail(QStringLiteral("x' OR '1'='1")));
}

void TestAccountStore::tokensLiveAFixedTimeAndAtMostTenPerAccount()
{
    const auto store = freshStore();
    QVERIFY(store);
    const qint64 alice = newAccount(*store, QStringLiteral("alice"));
    const qint64 bob = newAccount(*store, QStringLiteral("bob"));
    QVERIFY(alice && bob);
    // The store is handed the time with each call, so a fixed number makes the edges exact and
    // nothing has to sleep.
    const qint64 t0 = 1'700'000'000;
    const qint64 lifetime = 1000;

    // Use does not lengthen a token's life.
    const QString token = store->issueToken(alice, t0, lifetime, 10);
    QVERIFY(token.size() >= 32);
    // A token made at t0 for 1000 s works from t0 to t0 + 999 and is refused at t0 + 1000: the end
    // of its life is not part of it.
    QCOMPARE(store->accountForToken(token, t0 + 500)->id, alice);
    QCOMPARE(store->accountForToken(token, t0 + lifetime - 1)->id, alice);
    QVERIFY(!store->accountForToken(token, t0 + lifetime));
    // Asked at t0, when alice's token is still live, so an empty text must not match any token.
    QVERIFY(!store->accountForToken(QString(), t0));

    // The eleventh sign-in revokes the oldest live token, and only that one, of that account only.
    const QString bobs = store->issueToken(bob, t0, 100000, 10);
    // Alice's first token ended at t0 + 1000, before these are made, so the eleven tokens below
    // are her only live ones and the limit of ten removes exactly one.
    QStringList tokens;
    // The integer division gives the seconds 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3. The first three
    // tokens share one second, so the time alone does not tell the store which of them is the
    // oldest.
    for (int i = 0; i < 11; ++i)
        tokens << store->issueToken(alice, t0 + 2000 + i / 3, 100000, 10); // some share a second
    // These tokens live 100,000 s, so at t0 + 2100 a refusal can come from the limit alone and not
    // from age.
    QVERIFY(!store->accountForToken(tokens.first(), t0 + 2100));
    for (int i = 1; i < 11; ++i)
        QVERIFY2(store->accountForToken(tokens.at(i), t0 + 2100), qPrintable(QString::number(i)));
    // Bob's token is older than all eleven of alice's; it survives because the limit counts per
    // account.
    QCOMPARE(store->accountForToken(bobs, t0 + 2100)->id, bob);

    // Sign-out revokes the one token, and only for its own account.
    QVERIFY(!store->revokeToken(tokens.at(5), bob));
    // The order matters: bob's attempt has to leave the token in place for alice's to succeed, and
    // a second attempt by alice then finds nothing to revoke.
    QVERIFY(store->revokeToken(tokens.at(5), alice));
    QVERIFY(!store->accountForToken(tokens.at(5), t0 + 2100));
    QVERIFY(!store->revokeToken(tokens.at(5), alice));
    QVERIFY(store->accountForToken(tokens.at(6), t0 + 2100));
}

void TestAccountStore::creditIsTakenOneAtATime()
{
    const auto store = freshStore();
    QVERIFY(store);
    const qint64 alice = newAccount(*store, QStringLiteral("alice"), 20);
    QVERIFY(alice);

    // Sixteen threads race for twenty recognitions: exactly twenty are granted.
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    // Sixteen threads with four tries each make 64 tries for 20 credits, so 44 must be refused. A
    // store that read the credit and wrote it back in two separate steps could grant more.
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                // An exception that leaves a thread's function ends the whole program. A try
                // refused this way counts as not granted, and the 44 spare tries leave room for
                // some of them.
                try {
                    if (store->useCredit(alice))
                        ++granted;
                } catch (const StoreUnavailable &) {
                }
            }
        });
    }
    // All threads must be done before the counter and the account are read, and a std::thread
    // destroyed without join() would end the program.
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(granted.load(), 20);
    std::optional<Account> account = store->findByLoginOrEmail(QStringLiteral("alice"));
    // Each granted use moves one from credit to recognitions: 20 and 0 before, 0 and 20 after,
    // with the refused tries leaving both alone.
    QCOMPARE(account->credit, 0);
    QCOMPARE(account->recognitions, 20);
    QVERIFY(!store->useCredit(alice));

    // raiseCredit() lifts the credit to a floor and does not add to it: 0 becomes 5, and a floor
    // of 3 then leaves 5 rather than making 8.
    store->raiseCredit(alice, 5);
    QCOMPARE(store->findByLoginOrEmail(QStringLiteral("alice"))->credit, 5);
    store->raiseCredit(alice, 3); // never lowers
    QCOMPARE(store->findByLoginOrEmail(QStringLiteral("alice"))->credit, 5);
}

void TestAccountStore::ordersAreConfirmedOnce()
{
    const auto store = freshStore();
    QVERIFY(store);
    const qint64 alice = newAccount(*store, QStringLiteral("alice"), 2);
    QVERIFY(alice);
    using Confirmation = AccountStore::Confirmation;

    // The arguments are the account, the fee, the recognitions bought and the time of the order,
    // as the fields read back below show.
    const QString first = store->createOrder(alice, 10, 100, 1000);
    QCOMPARE(first.size(), 32);
    std::optional<Order> order = store->findOrder(first);
    QVERIFY(order);
    QCOMPARE(order->accountId, alice);
    QCOMPARE(order->accountLogin, QStringLiteral("alice"));
    QCOMPARE(order->fee, 10);
    QCOMPARE(order->recognitions, 100);
    QCOMPARE(order->state, Order::State::Open);
    // Confirming is what adds the recognitions, and a repeat must not add them again: the credit
    // goes from 2 to 102 and stays there, where a second payment would make it 202.
    QCOMPARE(store->confirmOrder(first, 1001), Confirmation::Confirmed);
    QCOMPARE(store->confirmOrder(first, 1002), Confirmation::AlreadyPaid);
    QCOMPARE(store->findOrder(first)->state, Order::State::Paid);
    QCOMPARE(store->findByLoginOrEmail(QStringLiteral("alice"))->credit, 102);
    // An id of the right length that was not issued gets an answer of its own, distinct from an
    // order already paid.
    QCOMPARE(store->confirmOrder(QStringLiteral("0123456789abcdef0123456789abcdef"), 1003),
             Confirmation::NoSuchOrder);

    // Many confirmations of one order at once still add its recognitions once.
    const QString second = store->createOrder(alice, 20, 250, 1000);
    std::atomic<int> confirmed{0};
    std::vector<std::thread> threads;
    // Eight threads confirm the same open order. The others get AlreadyPaid or an exception, and
    // the counter takes in Confirmed alone.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            try {
                if (store->confirmOrder(second, 1004) == Confirmation::Confirmed)
                    ++confirmed;
            } catch (const StoreUnavailable &) {
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(confirmed.load(), 1);
    // 102 from the first order plus 250 from this one, added a single time.
    QCOMPARE(store->findByLoginOrEmail(QStringLiteral("alice"))->credit, 352);
}

void TestAccountStore::attemptsAreLimitedPerWindow()
{
    const auto store = freshStore();
    QVERIFY(store);
    const QString a = QStringLiteral("register 192.0.2.1");
    const QString b = QStringLiteral("register 192.0.2.2");
    // The arguments after the key are the time, the length of the window in seconds and the
    // attempts allowed in it. Those at 5000, 5001 and 5002 use up the three.
    for (int i = 0; i < 3; ++i)
        QVERIFY(store->allowAttempt(a, 5000 + i, 60, 3));
    QVERIFY(!store->allowAttempt(a, 5010, 60, 3));
    // The window runs from the key's first attempt, so it covers 5000 to 5059. Windows cut at
    // multiples of 60 would start a new one at 5040 and let this attempt pass.
    QVERIFY(!store->allowAttempt(a, 5059, 60, 3));
    QVERIFY(store->allowAttempt(b, 5010, 60, 3)); // another address has its own count
    QVERIFY(store->allowAttempt(a, 5060, 60, 3)); // a new window
    QVERIFY(store->allowAttempt(a, 5061, 60, 3));
}

// Three guesses pass at once, then each waits twice as long as the one before, up to 40 s; a key
// left alone for 160 s starts afresh. Each edge at its second and the second before.
void TestAccountStore::guessesWaitLongerAfterEachMiss()
{
    const auto store = freshStore();
    QVERIFY(store);
    GuessLimit account;
    account.key = QStringLiteral("sign-in account 1");
    account.freeAttempts = 3;
    account.firstDelaySeconds = 10;
    account.maxDelaySeconds = 40;
    account.forgetAfterSeconds = 160;
    // Copies the delays as well as the rest, so the two limits differ in key and free attempts
    // alone.
    GuessLimit address = account;
    address.key = QStringLiteral("sign-in address 192.0.2.1");
    address.freeAttempts = 100;
    // admitGuess() checks all the limits it is given together. It returns 0 when the guess may go
    // ahead and is counted, or else the seconds still to wait.
    const QList<GuessLimit> both{account, address};
    const QList<GuessLimit> addressOnly{address};

    qint64 t = 1'700'000'000;
    // The three free guesses at one instant; the next is refused with the first delay of 10 s, and
    // one second before that delay is over it still has 1 s to go.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(store->admitGuess(both, t), 0);
    QCOMPARE(store->admitGuess(both, t), 10);
    QCOMPARE(store->admitGuess(both, t + 9), 1);
    QCOMPARE(store->admitGuess(both, t + 10), 0); // fourth
    // Delays run from the last admitted guess, so t moves to the moment of that guess after every
    // pass. The refused tries in between do not push the end of the wait back.
    t += 10;
    QCOMPARE(store->admitGuess(both, t + 19), 1);
    QCOMPARE(store->admitGuess(both, t + 20), 0); // fifth
    t += 20;
    QCOMPARE(store->admitGuess(both, t + 39), 1);
    QCOMPARE(store->admitGuess(both, t + 40), 0); // sixth: 40 s, the longest
    t += 40;
    QCOMPARE(store->admitGuess(both, t + 39), 1); // seventh: still 40 s
    QCOMPARE(store->admitGuess(both, t + 40), 0);
    t += 40;
    // The refused guesses above counted under neither key: the address has had seven.
    for (int i = 0; i < 93; ++i)
        QCOMPARE(store->admitGuess(addressOnly, t), 0);
    // Seven guesses with the account and 93 without it make the 100 free ones of the address, so
    // the next one meets the first delay.
    QCOMPARE(store->admitGuess(addressOnly, t), 10);

    // 159 s after the last guess the count stands: one passes, the next waits the longest again.
    t += 159;
    // 159 s is far beyond the 40 s wait, so the guess passes; it is counted on top of the old
    // seven, which is why the next wait is 40 s and not 10 s.
    QCOMPARE(store->admitGuess({account}, t), 0);
    QCOMPARE(store->admitGuess({account}, t), 40);
    // 160 s after it the count is forgotten: three pass at once again.
    t += 160;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(store->admitGuess({account}, t), 0);
    // The count was back to nothing, so after three free guesses the delay starts from 10 s again.
    QCOMPARE(store->admitGuess({account}, t), 10);

    // A right password: the account starts afresh, the address gets its guess back.
    store->forgetGuesses(account.key);
    // The time has not moved since the refusal above, so only forgetGuesses() can have let these
    // three through.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(store->admitGuess({account}, t), 0);
    QCOMPARE(store->admitGuess({account}, t), 10);
    // A key of its own with two free guesses, so that giving back a single one shows after a few
    // calls.
    GuessLimit other = address;
    other.key = QStringLiteral("sign-in address 192.0.2.9");
    other.freeAttempts = 2;
    QCOMPARE(store->admitGuess({other}, t), 0);
    QCOMPARE(store->admitGuess({other}, t), 0);
    QCOMPARE(store->admitGuess({other}, t), 10);
    // The refund lowers the count from 2 to 1 and does not clear it: one more guess passes and the
    // next has to wait 10 s again.
    store->refundGuess(other.key);
    QCOMPARE(store->admitGuess({other}, t), 0);
    QCOMPARE(store->admitGuess({other}, t), 10);
}

// Sixteen threads guess at once under one account, as several processes would: the free guesses
// pass, however they interleave, and no more.
void TestAccountStore::guessesRacingAreCountedOnce()
{
    const auto store = freshStore();
    QVERIFY(store);
    GuessLimit account;
    account.key = QStringLiteral("sign-in account 7");
    account.freeAttempts = 6;
    // The time stays fixed while the threads run, so with a delay of 600 s no guess can pass by
    // having waited.
    account.firstDelaySeconds = 600;
    const qint64 now = 1'700'000'000;
    QCOMPARE(store->admitGuess({account}, now), 0); // the row exists: the racers meet on it
    std::atomic<bool> go{false};
    {
        // Open the connections first, so that the racers start together.
        std::vector<std::thread> warm;
        // If a connection were opened during the race, its cost would spread the threads out in
        // time and they would hardly meet on the row.
        for (int t = 0; t < 8; ++t)
            warm.emplace_back([&] {
                for (int i = 0; i < 20; ++i)
                    store->findByLoginOrEmail(QStringLiteral("nobody"));
            });
        for (std::thread &t : warm)
            t.join();
    }
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        // The loop counter is captured by value, because it changes while the threads run; the
        // rest is shared by reference and outlives them through join().
        threads.emplace_back([&, t] {
            // An address of its own for each thread, with six free guesses for four tries, so the
            // shared account key is the one limit that can refuse.
            GuessLimit address = account;
            address.key = QStringLiteral("sign-in address 192.0.2.%1").arg(t);
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 4; ++i) {
                try {
                    if (store->admitGuess({account, address}, now) == 0)
                        ++admitted;
                } catch (const StoreUnavailable &) {
                }
            }
        });
    }
    // Set after the last thread has been made, so that the early ones do not use up the guesses
    // before the others exist.
    go = true;
    for (std::thread &t : threads)
        t.join();
    // Six free guesses less the one made before the race leave five for the 64 tries.
    QCOMPARE(admitted.load(), 5);
}

// Text holding a NUL is refused alike by both stores, before anything is read or written:
// PostgreSQL would cut it there and find or make "demo", SQLite would keep it whole.
void TestAccountStore::refusesTextWithNul()
{
    const auto store = freshStore();
    QVERIFY(store);
    QVERIFY(newAccount(*store, QStringLiteral("demo")));
    // With "demo" already in the store, a lookup that stopped at the NUL would find that account
    // instead of failing.
    const QString withNul = QStringLiteral("demo") + QChar(0) + QStringLiteral("junk");
    QVERIFY_EXCEPTION_THROWN(store->findByLoginOrEmail(withNul), TextWithNul);
    QVERIFY_EXCEPTION_THROWN(store->findClash(withNul, QStringLiteral("x@example.com")), TextWithNul);
    // Here the NUL is the last character of the address and the other fields are plain, so a check
    // of the login alone would not catch it. The lookup that follows shows that no account was
    // left behind.
    QVERIFY_EXCEPTION_THROWN(store->createAccount(QStringLiteral("nul"), QStringLiteral("n"),
                                                  QStringLiteral("nul@example.com") + QChar(0),
                                                  QStringLiteral("hash"), 0),
                             TextWithNul);
    QVERIFY(!store->findByLoginOrEmail(QStringLiteral("nul")));
    QVERIFY_EXCEPTION_THROWN(store->allowAttempt(QStringLiteral("register ") + withNul, 1, 60, 3),
                             TextWithNul);
}

// Through the service: a token made at sign-in stops working after the configured lifetime however
// often it is used, and the eleventh sign-in ends the first session.
void TestAccountStore::serviceTokensExpireAndAreCapped()
{
    const auto store = freshStore();
    QVERIFY(store);
    const ServiceConfig config = demoConfig();
    qint64 now = 1'700'000'000;
    // The service reads its time from the variable through the reference, so assigning to now
    // moves the service's clock.
    ServiceApi api(config, *store, [&now] { return now; });
    QString error;
    QVERIFY2(api.seedDemoAccount(&error), qPrintable(error));
    const SignInSigner signer(config.signingKey, config.signingSalt, 23, 10);

    // Signs in with the service's present time, which the signature covers too, and returns the
    // token, or an empty text if the reply holds none.
    const auto signIn = [&] {
        const auto time = static_cast<qint32>(now);
        const QJsonObject body{
            {QStringLiteral("user_id"), QStringLiteral("demo")},
            {QStringLiteral("user_pwd"), config.demoPassword},
            {QStringLiteral("auto"), QStringLiteral("1")},
            {QStringLiteral("time"), time},
            {QStringLiteral("sign"), signer.sign(QStringLiteral("demo"), config.demoPassword, time)}};
        return api.api({QByteArray("1"), QString(), QString(), QString(), QJsonDocument(body).toJson()})
            .value(QStringLiteral("token"))
            .toString();
    };
    // Asks for the price list merely as a cheap call that needs a session: its success tells
    // whether the token is still accepted.
    const auto priceList = [&](const QString &token) {
        return api
            .api({QByteArray("2"), token, QStringLiteral("demo"), config.demoEmail,
                  QByteArray(R"({"method":"get"})")})
            .value(QStringLiteral("success"))
            .toBool();
    };

    const QString token = signIn();
    QVERIFY(!token.isEmpty());
    const qint64 lifetime = 30 * 24 * 3600;
    const qint64 issued = now;
    // The loop variable is the service's clock itself. The token is used after 0, 7.5, 15 and 22.5
    // days, and the loop leaves now at the end of the lifetime, so it is set again below.
    for (now = issued; now < issued + lifetime; now += lifetime / 4)
        QVERIFY(priceList(token));
    now = issued + lifetime - 1;
    QVERIFY(priceList(token));
    now = issued + lifetime;
    QVERIFY(!priceList(token));

    // The clock stays put from here on, so the end of the first session is due to the ten later
    // sign-ins and not to its age.
    const QString first = signIn();
    QStringList later;
    for (int i = 0; i < 10; ++i)
        later << signIn();
    QVERIFY(!priceList(first));
    for (const QString &t : later)
        QVERIFY(priceList(t));
}

void TestAccountStore::signInTimeWindowEdges_data()
{
    QTest::addColumn<int>("offset"); // of the sign-in's time from the service's clock
    QTest::addColumn<bool>("accepted");
    QTest::newRow("300 s behind") << -300 << true;
    QTest::newRow("301 s behind") << -301 << false;
    QTest::newRow("300 s ahead") << 300 << true;
    QTest::newRow("301 s ahead") << 301 << false;
}

// The sign-in's time may be timeWindowSeconds from the service's clock, and no further.
void TestAccountStore::signInTimeWindowEdges()
{
    QFETCH(int, offset);
    QFETCH(bool, accepted);
    const std::unique_ptr<AccountStore> store = freshStore();
    QVERIFY(store);
    const ServiceConfig config = demoConfig();
    // The rows have 300 and 301 written into them; if the default window changes, this fails with
    // a plain cause before the rows do.
    QCOMPARE(config.timeWindowSeconds, 300);
    const qint64 now = 1'700'000'000;
    ServiceApi api(config, *store, [now] { return now; });
    QString error;
    QVERIFY2(api.seedDemoAccount(&error), qPrintable(error));
    const SignInSigner signer(config.signingKey, config.signingSalt, 23, 10);
    const auto time = static_cast<qint32>(now + offset);
    // The signature is made for the shifted time, so it is valid in every row and the distance
    // from the clock alone decides.
    const QJsonObject body{
        {QStringLiteral("user_id"), QStringLiteral("demo")},
        {QStringLiteral("user_pwd"), config.demoPassword},
        {QStringLiteral("time"), time},
        {QStringLiteral("sign"), signer.sign(QStringLiteral("demo"), config.demoPassword, time)}};
    const QJsonObject reply =
        api.api({QByteArray("1"), QString(), QString(), QString(), QJsonDocument(body).toJson()});
    QCOMPARE(reply.value(QStringLiteral("success")).toBool(), accepted);
    // A wrong signature or password would be refused as well; the message shows that it was the
    // time.
    if (!accepted)
        QCOMPARE(reply.value(QStringLiteral("msg")).toString(),
                 QStringLiteral("请求时间无效，请校准系统时间后重试"));
}

// An account's places among the recognitions come back when a recognition is done and when it is
// dropped unrun (its pool was full or stopped): they never leak.
void TestAccountStore::recognitionSharesAreGivenBack()
{
    const std::unique_ptr<AccountStore> store = freshStore();
    QVERIFY(store);
    ServiceConfig config = demoConfig();
    config.recognitionsPerAccount = 2;
    ServiceApi api(config, *store);
    QString error;
    QVERIFY2(api.seedDemoAccount(&error), qPrintable(error));
    const std::optional<Account> demo = store->findByLoginOrEmail(QStringLiteral("demo"));
    QVERIFY(demo);
    // No clock was given to this service, so the token is issued at the real time. It is made
    // directly in the store, which spares the signed sign-in.
    const QString token = store->issueToken(demo->id, QDateTime::currentSecsSinceEpoch(), 3600, 10);
    const ServiceApi::Request recognition{QByteArray("6"), token, QStringLiteral("demo"), config.demoEmail,
                                          QByteArray(R"({"img":"iVBORw0KGgo="})")};
    // A busy answer is complete at once: it has no rest to run, just the message.
    const auto busy = [](const ServiceApi::Answer &answer) {
        return !answer.rest &&
               answer.reply.value(QStringLiteral("msg")).toString() == QStringLiteral("服务繁忙，请稍后再试");
    };

    // begin() leaves the slow part of a call in rest. As long as an Answer with a rest exists, run
    // or not, it holds one of the account's places.
    std::vector<ServiceApi::Answer> waiting;
    waiting.push_back(api.begin(recognition));
    waiting.push_back(api.begin(recognition));
    QVERIFY(waiting[0].rest && waiting[1].rest);
    QVERIFY(busy(api.begin(recognition)));
    waiting.pop_back(); // dropped unrun
    ServiceApi::Answer again = api.begin(recognition);
    QVERIFY(again.rest);
    // Refused again, so dropping one answer gave back one place and not more.
    QVERIFY(busy(api.begin(recognition)));
    // Run (no recognizer here: it fails) and then released.
    QCOMPARE(again.rest().value(QStringLiteral("success")), QJsonValue(false));
    // Assigning an empty answer gives up the place of the one that ran, and clear() that of the
    // first one, which did not. Both places must then be free.
    again = {};
    waiting.clear();
    for (int i = 0; i < 2; ++i)
        waiting.push_back(api.begin(recognition));
    QVERIFY(waiting[0].rest && waiting[1].rest);
    QVERIFY(busy(api.begin(recognition)));
    // Another account has places of its own.
    const qint64 bob = newAccount(*store, QStringLiteral("bob"), 5);
    QVERIFY(bob);
    ServiceApi::Request bobs = recognition;
    bobs.token = store->issueToken(bob, QDateTime::currentSecsSinceEpoch(), 3600, 10);
    // The user id and address have to go with the token's account, so they are changed together
    // with it.
    bobs.userId = QStringLiteral("bob");
    bobs.email = QStringLiteral("bob@example.com");
    QVERIFY(api.begin(bobs).rest);
}

// A sign-in counted but dropped before its password was checked (the hashing pool had no room)
// takes nothing from the account's or the address's guesses.
void TestAccountStore::uncheckedGuessesAreGivenBack()
{
    const std::unique_ptr<AccountStore> store = freshStore();
    QVERIFY(store);
    ServiceConfig config = demoConfig();
    // One free guess for the account and one for the address, a delay of 600 s and a clock that
    // stands still: a single counted guess blocks the next one.
    config.signInAttemptsPerAccount = 1;
    config.signInAttemptsPerAddress = 1;
    config.signInBackoffSeconds = 600;
    const qint64 now = 1'700'000'000;
    ServiceApi api(config, *store, [now] { return now; });
    QString error;
    QVERIFY2(api.seedDemoAccount(&error), qPrintable(error));
    const SignInSigner signer(config.signingKey, config.signingSalt, 23, 10);
    // Returns the answer from begin() with the password check still waiting in rest; the caller
    // decides whether to run it or to drop it.
    const auto signIn = [&](const QString &password) {
        const auto time = static_cast<qint32>(now);
        const QJsonObject body{{QStringLiteral("user_id"), QStringLiteral("demo")},
                               {QStringLiteral("user_pwd"), password},
                               {QStringLiteral("time"), time},
                               {QStringLiteral("sign"), signer.sign(QStringLiteral("demo"), password, time)}};
        ServiceApi::Request request{QByteArray("1"), QString(), QString(), QString(),
                                    QJsonDocument(body).toJson()};
        request.clientAddress = QStringLiteral("192.0.2.1");
        return api.begin(request);
    };

    for (int i = 0; i < 3; ++i)
        QVERIFY(signIn(QStringLiteral("wrong-pass")).rest); // dropped unrun each time
    // This one is kept and run, so its password is really checked and its guess stays counted
    // after the answer is released.
    ServiceApi::Answer checked = signIn(QStringLiteral("wrong-pass"));
    QVERIFY(checked.rest);
    QCOMPARE(checked.rest().value(QStringLiteral("msg")).toString(), QStringLiteral("账号或密码错误"));
    checked = {};
    // Even the right password is now turned away, and before any check: there is no rest, just the
    // message about too many tries.
    const ServiceApi::Answer late = signIn(config.demoPassword);
    QVERIFY(!late.rest);
    QVERIFY(late.reply.value(QStringLiteral("msg")).toString().startsWith(QStringLiteral("尝试次数过多")));
}

void TestAccountStore::postgresOutageIsRefusedAndRecovered()
{
    QString error;
    // The database is made directly, as this slot has no rows and freshStore() would give it
    // SQLite. Its name cannot meet the "store" names with their numbers.
    const QString url = postgres.createDatabase(QStringLiteral("outage"), &error);
    QVERIFY2(!url.isEmpty(), qPrintable(error));
    const std::unique_ptr<AccountStore> store = AccountStore::open(url, &error);
    QVERIFY2(store, qPrintable(error));
    const qint64 alice = newAccount(*store, QStringLiteral("alice"), 3);
    QVERIFY(alice);
    QVERIFY(store->useCredit(alice));

    QVERIFY(postgres.stop());
    // A lookup must throw here, since an empty result would tell the caller that the account does
    // not exist.
    QVERIFY_EXCEPTION_THROWN(store->findByLoginOrEmail(QStringLiteral("alice")), StoreUnavailable);
    QVERIFY_EXCEPTION_THROWN(store->useCredit(alice), StoreUnavailable);
    QVERIFY_EXCEPTION_THROWN(store->createOrder(alice, 10, 100, 1), StoreUnavailable);

    QVERIFY2(postgres.resume(&error), qPrintable(error));
    // The same store object is used after the restart, without being opened again, and its first
    // call has to succeed.
    std::optional<Account> account = store->findByLoginOrEmail(QStringLiteral("alice"));
    QVERIFY(account);
    // 3 less the one use before the outage.
    QCOMPARE(account->credit, 2); // the refused use took nothing
    QVERIFY(store->useCredit(alice));
    QCOMPARE(store->findByLoginOrEmail(QStringLiteral("alice"))->credit, 1);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAccountStore)
#include "tst_accountstore.moc"
