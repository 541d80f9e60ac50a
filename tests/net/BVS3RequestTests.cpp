#include "BVTestHTTPServer.h"
#include "common/BVTestSupport.h"

#include "net/BVS3ObjectRequest.h"

#include "BVNetTestPrinters.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

using namespace std::chrono_literals;
using Reply = BVTestHTTPServer::Reply;

struct Ended : BVHTTPRequestDelegate
{
    int finished = 0;
    int failed = 0;
    void requestFinished(BVHTTPRequest *) override { ++finished; }
    void requestFailed(BVHTTPRequest *) override { ++failed; }
};

// Points the storage host at the test server (bucket.localhost resolves to the loopback).
struct S3HostScope
{
    explicit S3HostScope(const BVTestHTTPServer &server)
    {
        BVS3Request::setS3Host(QStringLiteral("localhost:%1").arg(server.port()));
        BVS3Request::setSharedAccessKey(QStringLiteral("AKIDEXAMPLE000000000"));
        BVS3Request::setSharedSecretAccessKey(QStringLiteral("secret/0123456789abcdefghijklmnopqrstuvw"));
    }
    ~S3HostScope() { BVS3Request::setS3Host(QStringLiteral("s3.amazonaws.com")); }
};

} // namespace

TEST(S3Request, KeysKeepSlashesAndEncodeSpaces)
{
    const struct
    {
        const char *key;
        const char *path;
    } cases[] = {
        {"uploads/abc-clip.mov", "/uploads/abc-clip.mov"},
        {"uploads/a b/c+d.txt", "/uploads/a%20b/c%2Bd.txt"},
        {"/already/rooted", "/already/rooted"},
        {"odd:?#[]@!$&'()*,;=\"<>%{}|\\^~`",
            "/odd%3A%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2C%3B%3D%22%3C%3E%25%7B%7D%7C%5C%5E%7E%60"},
        {"caf\xc3\xa9", "/caf%C3%A9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BVS3ObjectRequest::encodedPath(QString::fromUtf8(c.key)), QString::fromLatin1(c.path))
            << c.key;

    auto request = BVS3ObjectRequest::PUTRequestForFile(
        QStringLiteral("/tmp/x.txt"), QStringLiteral("velo_bucket"), QStringLiteral("uploads/a b/x.txt"));
    EXPECT_EQ(request->url().toString(QUrl::FullyEncoded),
        QStringLiteral("http://velo_bucket.s3.amazonaws.com/uploads/a%20b/x.txt"));
    EXPECT_EQ(request->requestMethod(), QStringLiteral("PUT"));
    EXPECT_EQ(request->mimeType(), QStringLiteral("text/plain"));
    EXPECT_TRUE(request->shouldStreamPostDataFromDisk());
}

TEST(S3Request, DateIsFormattedInEnglishUTC)
{
    const QDateTime date(QDate(2026, 3, 5), QTime(7, 8, 9), Qt::UTC);
    EXPECT_EQ(BVS3Request::dateString(date), QStringLiteral("Thu, 5 Mar 2026 07:08:09 +0000"));
}

TEST(S3Request, PutIsSignedOverTheDateHeaderItSends)
{
    BVTestHTTPServer server([](const auto &) { return Reply {200, {{"ETag", "\"abc\""}}, {}}; });
    S3HostScope scope(server);
    const QString path = BVTest::makeTempFolder() + QStringLiteral("/frame 1.txt");
    ASSERT_TRUE(BVTest::writeFile(path, QByteArray("pixels ").repeated(10000)));
    auto request = BVS3ObjectRequest::PUTRequestForFile(
        path, QStringLiteral("velo_bucket"), QStringLiteral("uploads/a b/c+d.txt"));
    request->setAccessPolicy(QStringLiteral("public-read"));
    Ended ended;
    request->setDelegate(&ended);
    request->startAsynchronous();
    ASSERT_TRUE(BVTest::waitFor([&] { return ended.finished + ended.failed > 0; }));
    ASSERT_EQ(ended.finished, 1) << request->error().description().toStdString();
    ASSERT_EQ(server.requests().size(), 1);

    const auto &received = server.requests()[0];
    EXPECT_EQ(received.method, "PUT");
    EXPECT_EQ(received.target, "/uploads/a%20b/c%2Bd.txt");
    EXPECT_EQ(received.headers.value("host"), "velo_bucket.localhost:" + QByteArray::number(server.port()));
    EXPECT_EQ(received.body, BVTest::readFile(path));
    EXPECT_EQ(received.headers.value("content-type"), "text/plain");
    EXPECT_EQ(received.headers.value("x-amz-acl"), "public-read");

    const QStringList lines = request->stringToSign().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QStringLiteral("PUT"));
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], QStringLiteral("text/plain"));
    EXPECT_EQ(lines[3].toUtf8(), received.headers.value("date"));
    EXPECT_EQ(lines[4], QStringLiteral("x-amz-acl:public-read"));
    EXPECT_EQ(lines[5], QStringLiteral("/velo_bucket/uploads/a%20b/c%2Bd.txt"));

    EXPECT_TRUE(received.headers.value("authorization").startsWith("AWS AKIDEXAMPLE000000000:"));
    const QString received4 = QString::fromUtf8(received.headers.value("date"));
    EXPECT_TRUE(QDateTime::fromString(received4, Qt::RFC2822Date).isValid()) << received4.toStdString();
}

// Signatures computed outside this program: the first two are the storage service's published
// examples, the third was computed with `openssl dgst -sha1 -hmac KEY -binary | base64`.
TEST(S3Request, SignaturesMatchKnownAnswers)
{
    const QString exampleSecret = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    // A key with spaces, a "+" and letters outside ASCII (UTF-8: Gr\u00fc\u00dfe aus K\u00f6ln+\u00c5sa
    // \u00d8re).
    const QString unusualSecret = QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                    "e aus K\xc3\xb6ln+\xc3\x85sa \xc3\x98re");
    const struct
    {
        const char *method;
        const char *date;
        const char *acl;
        QString secret;
        const char *signature;
    } cases[] = {
        {"PUT", "2007-03-27T21:15:45Z", nullptr, exampleSecret, "iqRzw+ileNPu1fhspnRs8nOjjIA="},
        {"GET", "2007-03-27T19:36:42Z", nullptr, exampleSecret, "qgk2+6Sv9/oM7G3qLEjTH1a1l1g="},
        {"PUT", "2007-03-27T21:15:45Z", "public-read", unusualSecret, "CFrW/69f6ERRUtwjoN647gwUkvk="},
    };
    BVTestHTTPServer server([](const auto &) { return Reply {200, {}, {}}; });
    S3HostScope scope(server);
    const QString path = BVTest::makeTempFolder() + QStringLiteral("/puppy.jpg");
    ASSERT_TRUE(BVTest::writeFile(path, "jpeg bytes"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.signature);
        const QString bucket = QStringLiteral("awsexamplebucket1");
        const QString key = QStringLiteral("photos/puppy.jpg");
        auto request = QByteArray(c.method) == "PUT" ? BVS3ObjectRequest::PUTRequestForFile(path, bucket, key)
                                                     : BVS3ObjectRequest::requestWithBucket(bucket, key);
        request->setAccessKey(QStringLiteral("AKIAIOSFODNN7EXAMPLE"));
        request->setSecretAccessKey(c.secret);
        request->setDate(QDateTime::fromString(QString::fromLatin1(c.date), Qt::ISODate));
        if (c.acl)
            request->setAccessPolicy(QString::fromLatin1(c.acl));
        Ended ended;
        request->setDelegate(&ended);
        const qsizetype before = server.requests().size();
        request->startAsynchronous();
        ASSERT_TRUE(BVTest::waitFor([&] { return ended.finished + ended.failed > 0; }));
        ASSERT_EQ(ended.finished, 1) << request->error().description().toStdString();
        ASSERT_EQ(server.requests().size(), before + 1);
        const auto &received = server.requests().last();
        EXPECT_EQ(received.method, QByteArray(c.method));
        EXPECT_EQ(
            received.headers.value("authorization"), "AWS AKIAIOSFODNN7EXAMPLE:" + QByteArray(c.signature));
        EXPECT_EQ(received.headers.value("date"),
            QByteArray(c.method) == "PUT" ? "Tue, 27 Mar 2007 21:15:45 +0000"
                                          : "Tue, 27 Mar 2007 19:36:42 +0000");
    }
    EXPECT_EQ(BVS3Request::signature(QStringLiteral("PUT\n\nimage/jpeg\nTue, 27 Mar 2007 21:15:45 +0000\n"
                                                    "/awsexamplebucket1/photos/puppy.jpg"),
                  exampleSecret),
        QStringLiteral("iqRzw+ileNPu1fhspnRs8nOjjIA="));
}

TEST(S3Request, ErrorRepliesBecomeTheRequestError)
{
    const struct
    {
        QByteArray body;
        const char *message;
    } cases[] = {
        {"<?xml version=\"1.0\"?><Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we "
         "calculated does not match</Message><RequestId>1</RequestId></Error>",
            "The request signature we calculated does not match"},
        {"<html>Internal error", "Parsing the resposnse failed"},
        {"", "Parsing the resposnse failed"},
    };
    for (const auto &c : cases) {
        BVTestHTTPServer server([&](const auto &) { return Reply {403, {}, c.body}; });
        S3HostScope scope(server);
        const QString path = BVTest::makeTempFolder() + QStringLiteral("/f.bin");
        ASSERT_TRUE(BVTest::writeFile(path, "data"));
        auto request
            = BVS3ObjectRequest::PUTRequestForFile(path, QStringLiteral("velo_bucket"), QStringLiteral("k"));
        Ended ended;
        request->setDelegate(&ended);
        request->startAsynchronous();
        ASSERT_TRUE(BVTest::waitFor([&] { return ended.finished + ended.failed > 0; }));
        EXPECT_EQ(ended.failed, 1);
        EXPECT_EQ(request->responseStatusCode(), 403);
        EXPECT_EQ(request->error().localizedDescription().toStdString(), c.message);
    }
}
