/*
 * Reads photos from a scripted body and checks how a file is put together from its parts, and how
 * each kind of failure ends in one sentence. The body answers from inside the send call, so a
 * whole read is over when the call returns and no event loop is needed. Each request is recorded,
 * and its number, counted from zero, picks a scripted answer if there is one; otherwise the body
 * serves the object it holds. The tests compare the bytes, the error and the recorded requests.
 */
#include "camera/PTPObjectFile.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Snapwell;

namespace {

struct Request {
    quint16 operation = 0;
    QList<quint32> params;
};

// The three values are independent, so a script can describe bytes without a response code, an
// error without either, or no answer at all.
struct Answer {
    std::optional<QByteArray> payload;
    std::optional<quint16> response;
    std::optional<QString> error;
};

// A body behind a send function: GetPartialObject and GetObject serve `object` unless a scripted answer
// is queued for that request number.
class ObjectBody {
public:
    explicit ObjectBody(QByteArray content) : object(std::move(content)) {}

    PTP::SendFunction send() {
        // The function keeps a pointer to this body, so the body has to outlive the file that
        // sends through it.
        return [this](quint16 operation, QList<quint32> params, std::optional<QByteArray> dataOut,
                      PTP::SendCompletion completion) {
            EXPECT_FALSE(dataOut);
            requests.push_back({operation, params});
            // Taken before the completion runs, since the completion can send the next request
            // from inside this call and lengthen the list.
            const qsizetype index = qsizetype(requests.size()) - 1;
            if (scripted.contains(index)) {
                const Answer a = scripted.value(index);
                completion(a.payload, a.response, a.error);
                return;
            }
            if (operation == PTP::Code::getPartialObject) {
                // The second parameter is the offset and the third the length. The cut stops at
                // the end of the object, so a surplus shows up only in parts that end before it.
                const QByteArray part = object.mid(params.value(1), params.value(2) + surplus);
                completion(part, PTP::Code::ok, std::nullopt);
            } else {
                completion(object, PTP::Code::ok, std::nullopt);
            }
        };
    }

    QByteArray object;
    qsizetype surplus = 0; // extra bytes sent beyond each part asked for
    QHash<qsizetype, Answer> scripted;
    std::vector<Request> requests;
};

// The calls are counted because a read has to answer exactly once, whether it succeeds or fails.
struct Result {
    int calls = 0;
    std::optional<QByteArray> bytes;
    std::optional<QString> error;
};

Result readFile(PTPObjectFile& file) {
    Result result;
    // The callback writes to a local variable by reference, which works only because the body
    // answers before the read returns.
    file.read([&](std::optional<QByteArray> bytes, std::optional<QString> error) {
        ++result.calls;
        result.bytes = std::move(bytes);
        result.error = std::move(error);
    });
    return result;
}

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // The second term keeps the parts distinct. With i * 7 alone the bytes would repeat every
        // 256, and each part of 1,048,576 bytes would begin alike; with it, byte 0 is 0 and byte
        // 1,048,576 is 81, so swapped or repeated parts are noticed.
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

TEST(PTPObjectFile, ReadsInPartsOfOneMebibyteAndDropsSurplus) {
    ObjectBody body(pattern(3'000'000));
    // The first two parts arrive 100 bytes too long. Unless the surplus is dropped, the following
    // parts would be appended in the wrong place.
    body.surplus = 100;
    int afterReads = 0;
    PTPObjectFile file(7, QStringLiteral("DSC_0001.JPG"), 0x3801, 3'000'000, 0x00010001, body.send(),
                       [&] { ++afterReads; });
    const Result result = readFile(file);
    ASSERT_EQ(result.calls, 1);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.bytes, body.object);
    ASSERT_EQ(body.requests.size(), 3u);
    EXPECT_EQ(body.requests[0].params, (QList<quint32>{7, 0, 1'048'576}));
    EXPECT_EQ(body.requests[1].params, (QList<quint32>{7, 1'048'576, 1'048'576}));
    // The last request asks only for what is left: 3,000,000 - 2,097,152 = 902,848.
    EXPECT_EQ(body.requests[2].params, (QList<quint32>{7, 2'097'152, 902'848}));
    EXPECT_EQ(body.requests[2].operation, PTP::Code::getPartialObject);
    // The hook runs once for the whole file, not once per part.
    EXPECT_EQ(afterReads, 1);
}

TEST(PTPObjectFile, AShortPartIsFollowedFromWhereItEnded) {
    ObjectBody body(pattern(2000));
    // The first answer holds 500 of the 2000 bytes, so the next request starts at 500 and asks for
    // the remaining 1500.
    body.scripted[0] = {body.object.left(500), PTP::Code::ok, std::nullopt};
    PTPObjectFile file(3, QStringLiteral("A.JPG"), 0x3801, 2000, 1, body.send());
    const Result result = readFile(file);
    EXPECT_EQ(result.bytes, body.object);
    ASSERT_EQ(body.requests.size(), 2u);
    EXPECT_EQ(body.requests[1].params, (QList<quint32>{3, 500, 1500}));
}

TEST(PTPObjectFile, RefusedPartialReadFallsBackToOneGetObject) {
    ObjectBody body(pattern(5000));
    body.scripted[0] = {QByteArray(), quint16(0x2005), std::nullopt}; // Operation_Not_Supported
    PTPObjectFile file(9, QStringLiteral("B.JPG"), 0x3801, 5000, 1, body.send());
    const Result result = readFile(file);
    EXPECT_EQ(result.bytes, body.object);
    ASSERT_EQ(body.requests.size(), 2u);
    EXPECT_EQ(body.requests[1].operation, PTP::Code::getObject);
    // The fallback starts over and fetches the whole object, so it needs only the handle and no
    // offset.
    EXPECT_EQ(body.requests[1].params, QList<quint32>{9});
}

TEST(PTPObjectFile, FailuresEndInOneSentence) {
    const QByteArray two = pattern(2'000'000);
    // The number of requests shows where a read gives up: a busy answer at the second part isn't
    // tried again, and only 0x2005 leads on to the whole download. The sentences differ too,
    // "stopped sending" for parts and "didn't send" for the whole download, which the rows with
    // size 0 reach directly.
    const struct {
        const char* what;
        quint32 size;
        QHash<qsizetype, Answer> script;
        QString error;
        size_t requests;
    } cases[] = {
        {"busy at a later offset",
         2'000'000,
         {{1, {QByteArray(), quint16(0x2019), std::nullopt}}},
         QStringLiteral("The camera stopped sending the photo (PTP 0x2019)."),
         2},
        {"platform error at offset 0",
         2'000'000,
         {{0, {std::nullopt, std::nullopt, QStringLiteral("gone")}}},
         QStringLiteral("The camera stopped sending the photo (gone)."),
         1},
        {"no answer at all",
         2'000'000,
         {{0, {std::nullopt, std::nullopt, std::nullopt}}},
         QStringLiteral("The camera stopped sending the photo (no response)."),
         1},
        {"empty part with OK",
         2'000'000,
         {{0, {QByteArray(), PTP::Code::ok, std::nullopt}}},
         QStringLiteral("The camera sent an empty part of the photo."),
         1},
        {"whole download OK but empty",
         0,
         {{0, {QByteArray(), PTP::Code::ok, std::nullopt}}},
         QStringLiteral("The camera didn't send the photo (PTP 0x2001)."),
         1},
        {"whole download refused",
         0,
         {{0, {QByteArray(), quint16(0x2009), std::nullopt}}},
         QStringLiteral("The camera didn't send the photo (PTP 0x2009)."),
         1},
        {"fallback fails too",
         2'000'000,
         {{0, {QByteArray(), quint16(0x2005), std::nullopt}},
          {1, {std::nullopt, std::nullopt, QStringLiteral("stall")}}},
         QStringLiteral("The camera didn't send the photo (stall)."),
         2},
    };
    for (const auto& c : cases) {
        ObjectBody body(two);
        body.scripted = c.script;
        int afterReads = 0;
        PTPObjectFile file(4, QStringLiteral("C.JPG"), 0x3801, c.size, 1, body.send(), [&] { ++afterReads; });
        const Result result = readFile(file);
        EXPECT_EQ(result.calls, 1) << c.what;
        EXPECT_EQ(result.bytes, std::nullopt) << c.what;
        EXPECT_EQ(result.error, c.error) << c.what;
        EXPECT_EQ(body.requests.size(), c.requests) << c.what;
        // The hook belongs to a completed read, so a failed one must not run it.
        EXPECT_EQ(afterReads, 0) << c.what;
    }
}

TEST(PTPObjectFile, SizeZeroGoesStraightToGetObjectAndBytesWithoutAnswerCount) {
    ObjectBody body(pattern(10));
    // Bytes that come with neither a response code nor an error are accepted as the photo.
    body.scripted[0] = {body.object, std::nullopt, std::nullopt};
    PTPObjectFile file(5, QStringLiteral("D"), 0x3801, 0, 1, body.send());
    const Result result = readFile(file);
    EXPECT_EQ(result.bytes, body.object);
    ASSERT_EQ(body.requests.size(), 1u);
    EXPECT_EQ(body.requests[0].operation, PTP::Code::getObject);
}

TEST(PTPObjectFile, OversizedObjectsFailCleanly) {
    ObjectBody body(pattern(10));
    // One byte more than 200 MiB, which is 209,715,200. The reported size alone settles it, so no
    // request is sent.
    PTPObjectFile huge(5, QStringLiteral("E.JPG"), 0x3801, 209'715'201, 1, body.send());
    const Result refused = readFile(huge);
    EXPECT_EQ(refused.error, QStringLiteral("The photo is too large (209715201 bytes)."));
    EXPECT_TRUE(body.requests.empty());

    // A body that reports no size and then sends more than the bound.
    ObjectBody flood(QByteArray(209'715'201, 'x'));
    // With a reported size of 0 the limit can't be applied beforehand, only to the bytes that have
    // arrived.
    PTPObjectFile unknown(6, QStringLiteral("F.JPG"), 0x3801, 0, 1, flood.send());
    const Result flooded = readFile(unknown);
    EXPECT_EQ(flooded.error, QStringLiteral("The photo is too large."));
    EXPECT_EQ(flooded.bytes, std::nullopt);
}

TEST(PTPObjectFile, KindFromNameThenFromFormat) {
    // The ending of the name wins over the format: a .NEF is raw even with format 0x3801. A name
    // without an ending falls back to the format, where 0x3801 means JPEG and 0x3000 says nothing
    // more precise.
    const struct {
        const char* name;
        quint16 format;
        TetheredFileKind kind;
    } cases[] = {
        {"DSC_0001.JPG", 0x3000, TetheredFileKind::jpeg}, {"DSC_0001.NEF", 0x3801, TetheredFileKind::raw},
        {"capture", 0x3801, TetheredFileKind::jpeg},      {"capture", 0x3000, TetheredFileKind::other},
        {"IMG_1.HIF", 0x3801, TetheredFileKind::heif},
    };
    for (const auto& c : cases) {
        // The send function is left empty, since the kind and orientation are answered without
        // asking the camera.
        PTPObjectFile file(1, QString::fromLatin1(c.name), c.format, 1, 1, {});
        EXPECT_EQ(file.kind(), c.kind) << c.name;
        EXPECT_EQ(file.orientation(), std::nullopt);
    }
}

} // namespace
