// The capture rules on their own: chunk sequences fed to the main window's filter exactly as
// the browser layer feeds them, with the window's "stream copy complete" messages counted.

#include "browser/response_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace browser;

namespace {

// Matched as a plain, case-sensitive part of the address: kUrl holds it straight after "www", and
// its query string follows the match.
const std::string kPattern = ".douyin.com/aweme/v1/web/aweme/detail/";
const std::string kUrl = "https://www.douyin.com/aweme/v1/web/aweme/detail/?aweme_id=1";
// detail() ends in exactly this text, so its bodies are accepted. A reply such as
// {"status_code":8,...} does not contain it and is dropped.
const std::string kMarker = ",\"status_code\":0}";

class CaptureTest : public testing::Test
{
protected:
    // The texts of one page's capture, under the names the batch knows them by.
    CaptureTexts m_texts;
    // These references alias members of m_texts, so a test that changes CapturePattern or
    // CaptureMarker changes what m_capture reads. m_texts has to stay declared above both them and
    // m_capture, because members are initialised in declaration order.
    std::mutex& FStreamCS = m_texts.FStreamCS;
    GuardedText& CapturePattern = m_texts.CapturePattern;
    std::string& CaptureMarker = m_texts.CaptureMarker;
    std::string& CapturedText = m_texts.CapturedText;

    void SetUp() override
    {
        CapturePattern = kPattern;
        CaptureMarker = kMarker;
        CapturedText.clear();
    }
    void TearDown() override
    {
        CapturePattern.clear();
        CaptureMarker.clear();
        CapturedText.clear();
    }

    // Feeds a body in chunks as the browser layer does; returns the status of each call,
    // the end-of-input call included when it is made.
    std::vector<int> feed(TCustomResponseFilter* filter, const std::string& body, std::size_t chunk)
    {
        std::vector<int> statuses;
        // As large as a full chunk, so the filter can always pass on everything it reads, and
        // written must equal n.
        std::string out(chunk, '\0');
        int status = RESPONSE_FILTER_NEED_MORE_DATA;
        // Stops at the first status other than "need more", so the length of the returned list
        // shows on which chunk the filter finished.
        for (std::size_t at = 0; at < body.size() && status == RESPONSE_FILTER_NEED_MORE_DATA;) {
            const std::size_t n = std::min(chunk, body.size() - at);
            std::size_t read = 0;
            std::size_t written = 0;
            status = cef_response_filter_filter(filter, body.data() + at, n, read, out.data(),
                                                out.size(), written);
            EXPECT_EQ(read, n);
            EXPECT_EQ(written, n);
            EXPECT_EQ(out.substr(0, n), body.substr(at, n)) << "the page gets the bytes unchanged";
            statuses.push_back(status);
            at += n;
        }
        // Null data of size zero marks the end of input. It is sent only while the filter still
        // wants more; an empty body skips the loop and makes just this call.
        if (status == RESPONSE_FILTER_NEED_MORE_DATA) {
            std::size_t read = 0;
            std::size_t written = 0;
            statuses.push_back(cef_response_filter_filter(filter, nullptr, 0, read, out.data(),
                                                          out.size(), written));
        }
        return statuses;
    }

    // One captured response from choice to load complete; the posted messages are handled
    // afterwards, as the window thread would when it next processes its messages.
    std::vector<int> capture(const TCefResponse& response, const std::string& body,
                             std::size_t chunk = 1000,
                             TUrlRequestStatus status = TUrlRequestStatus::Success)
    {
        TCustomResponseFilter* filter = m_capture.GetResourceResponseFilter(kUrl, response);
        EXPECT_NE(filter, nullptr);
        std::vector<int> statuses;
        if (filter)
            statuses = feed(filter, body, chunk);
        // Load complete comes after the last filter call, even when the filter already reported
        // done, so one response can post more than one message.
        m_capture.ResourceLoadComplete(kUrl, status);
        return statuses;
    }

    void handlePosted()
    {
        // m_handled lives as long as the fixture, so after several captures each posted message is
        // handled exactly once, in order, and a second call handles only the new ones.
        for (; m_handled < m_posted; ++m_handled)
            m_capture.StreamCopyComplete();
    }

    static TCefResponse withHeaders(ResponseHeaders headers)
    {
        return TCefResponse{std::move(headers)};
    }

    int m_posted = 0;
    int m_handled = 0;
    // The callback only counts and never calls StreamCopyComplete itself. That keeps posting and
    // handling apart, so a test can let a second body arrive before the first message is handled.
    browser::ResponseCapture m_capture{m_texts, [this] { ++m_posted; }};
};

// The 2500 bytes of padding spread the body over three of the default 1000-byte chunks, so a
// filter that finishes too early shows up as a shorter status list.
std::string detail(const std::string& title)
{
    return "{\"aweme_detail\":{\"desc\":\"" + title + "\",\"pad\":\"" + std::string(2500, 'x') +
           "\"},\"status_code\":0}";
}

TEST_F(CaptureTest, ExactLengthIsDoneOnTheChunkThatReachesItAndLoadCompleteFindsNothing)
{
    // The title is 6 bytes in UTF-8, which makes the body 25 + 6 + 9 + 2500 + 19 = 2559 bytes. The
    // running total goes 1000, 2000, 2559, and only the last one reaches the announced length.
    const std::string body = detail("标题");
    const auto statuses =
        capture(withHeaders({{"content-length", std::to_string(body.size())}}), body);
    // 1000-byte chunks: need more, need more, done on the third; no end-of-input call.
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 1}));
    EXPECT_TRUE(m_capture.FRscCompleted);
    EXPECT_EQ(m_posted, 2) << "one message at the length, one at load complete";
    m_capture.StreamCopyComplete();
    EXPECT_EQ(CapturedText, body);
    // Cleared by hand so that a second delivery of the same body would be noticed.
    CapturedText.clear();
    m_capture.StreamCopyComplete(); // the second message finds the buffer empty
    EXPECT_TRUE(CapturedText.empty());
    EXPECT_TRUE(m_capture.FStream.empty());
}

TEST_F(CaptureTest, EncodedOrChunkedBodiesAreTakenAtTheEndNeverByLength)
{
    struct Case
    {
        const char* name;
        ResponseHeaders headers;
    };
    const std::string body = detail("gzip");
    // The lengths given here are shorter than the 2557-byte body. Trusting 1200 would finish on
    // the second chunk and 99 on the first, both before the marker at the end has arrived.
    const std::vector<Case> cases = {
        {"gzip with a length", {{"Content-Encoding", "gzip"}, {"Content-Length", "1200"}}},
        {"chunked", {{"Transfer-Encoding", "chunked"}}},
        {"Chunked in mixed case", {{"transfer-encoding", " ChUnKeD "}, {"Content-Length", "99"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // If this value survived, the first 1000-byte chunk would already count as the whole body.
        // The headers must therefore reset it to -1, not merely leave it alone.
        m_capture.FRscSize = 1000; // a stale length from an earlier response
        CapturedText.clear();
        const auto statuses = capture(withHeaders(c.headers), body);
        EXPECT_EQ(m_capture.FRscSize, -1);
        EXPECT_EQ(statuses.back(), RESPONSE_FILTER_DONE) << "done only at the end of input";
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), RESPONSE_FILTER_DONE), 1);
        handlePosted();
        EXPECT_EQ(CapturedText, body);
    }
}

TEST_F(CaptureTest, UnusableLengthsKeepTheEarlierValue)
{
    // 2147483648 is one more than a signed 32-bit integer can hold; "12x" shows that a leading
    // number is not enough.
    for (const char* length : {"0", "abc", "2147483648", "-5", "", "12x"}) {
        SCOPED_TRACE(length);
        m_capture.FRscSize = 777;
        // CheckResponseHeaders is called directly here, so the test holds the mutex itself. The
        // guard ends with each pass; std::mutex is not recursive, and a guard still alive at the
        // next lock would block the test.
        std::lock_guard lock(FStreamCS);
        m_capture.CheckResponseHeaders(withHeaders({{"Content-Length", length}}));
        EXPECT_EQ(m_capture.FRscSize, 777);
    }
    std::lock_guard lock(FStreamCS);
    // The largest accepted value, with blanks around it that must be ignored.
    m_capture.CheckResponseHeaders(withHeaders({{"Content-Length", " 2147483647 "}}));
    EXPECT_EQ(m_capture.FRscSize, 2147483647);
}

TEST_F(CaptureTest, ABodyWithoutTheMarkerIsDroppedAndTheBufferEmptied)
{
    // Text from an earlier capture, to show that a rejected body neither replaces nor clears it.
    CapturedText = "earlier";
    capture(withHeaders({}), "{\"status_code\":8,\"status_msg\":\"busy\"}");
    handlePosted();
    EXPECT_EQ(CapturedText, "earlier");
    EXPECT_TRUE(m_capture.FStream.empty());
    // The rejected body must not stay queued either, or a later message would look at it again.
    EXPECT_TRUE(m_capture.FFinished.empty());
}

TEST_F(CaptureTest, TwoBodiesInARowLeaveTheLaterOne)
{
    const std::string first = detail("first");
    const std::string second = detail("second");
    capture(withHeaders({{"Content-Length", std::to_string(first.size())}}), first);
    // The first message has not been handled yet when the second body arrives.
    capture(withHeaders({{"Content-Length", std::to_string(second.size())}}), second);
    // Both bodies are complete by now and are handled in arrival order, so the second overwrites
    // the first.
    handlePosted();
    EXPECT_EQ(CapturedText, second) << "each body has its own buffer, nothing interleaves";
}

TEST_F(CaptureTest, AFailedLoadStillHandsOverWhatArrived)
{
    const std::string body = detail("partial");
    // feed() is bypassed because it would add an end-of-input call. Here the body is still open
    // when the load fails, so load complete alone has to hand it over.
    TCustomResponseFilter* filter = m_capture.GetResourceResponseFilter(kUrl, withHeaders({}));
    ASSERT_NE(filter, nullptr);
    std::size_t read = 0;
    std::size_t written = 0;
    cef_response_filter_filter(filter, body.data(), body.size(), read, nullptr, 0, written);
    EXPECT_EQ(written, 0u) << "no output area, nothing written";
    m_capture.ResourceLoadComplete(kUrl, TUrlRequestStatus::Failed);
    handlePosted();
    EXPECT_EQ(CapturedText, body) << "accepted because it holds the marker";
}

TEST_F(CaptureTest, OnlyMatchingAddressesAreFilteredAndAnEmptyPatternMatchesNothing)
{
    EXPECT_EQ(
        m_capture.GetResourceResponseFilter("https://www.douyin.com/video/1", withHeaders({})),
        nullptr);
    EXPECT_NE(m_capture.GetResourceResponseFilter("  \t" + kUrl + "\r\n", withHeaders({})), nullptr)
        << "the address is trimmed";
    EXPECT_EQ(m_capture.GetResourceResponseFilter(
                  "https://www.DOUYIN.com/aweme/v1/web/aweme/detail/", withHeaders({})),
              nullptr)
        << "the pattern is case-sensitive";
    // An ordinary substring search finds an empty string in every address, so the empty pattern
    // needs a rule of its own.
    CapturePattern.clear();
    EXPECT_EQ(m_capture.GetResourceResponseFilter(kUrl, withHeaders({})), nullptr);
    // With the pattern cleared, kUrl no longer matches. The zero below also shows that the filter
    // handed out earlier in this test posted nothing by itself.
    m_capture.ResourceLoadComplete(kUrl, TUrlRequestStatus::Success);
    EXPECT_EQ(m_posted, 0) << "load complete of an unmatched address posts nothing";
}

TEST_F(CaptureTest, TheFilterDoesNothingBeforeItWasFirstHandedOut)
{
    std::string out(16, '\0');
    std::size_t read = 0;
    std::size_t written = 0;
    // The filter object exists from the start, but until it is handed out for a response it must
    // consume nothing, store nothing and post nothing.
    const int status = cef_response_filter_filter(m_capture.FFilter, "abc", 3, read, out.data(),
                                                  out.size(), written);
    EXPECT_EQ(status, RESPONSE_FILTER_DONE);
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(m_capture.FStream.empty());
    EXPECT_EQ(m_posted, 0);
}

TEST_F(CaptureTest, AnEmptyMarkerAcceptsNothing)
{
    // The body does contain the usual marker, so only the empty setting can cause the rejection. A
    // plain search would find an empty marker in any body.
    CaptureMarker.clear();
    capture(withHeaders({}), detail("x"));
    handlePosted();
    EXPECT_TRUE(CapturedText.empty());
}

TEST_F(CaptureTest, BadUtf8IsReadInTheSystemCodePage)
{
    // None of the four high bytes forms a complete UTF-8 sequence with what follows it, so outside
    // Windows they become four replacement characters of three bytes each. The marker is ASCII and
    // survives the conversion, so the body is still accepted.
    const std::string bytes = "{\"desc\":\"\xB1\xEA\xCC\xE2\"" + kMarker;
    capture(withHeaders({}), bytes);
    handlePosted();
    ASSERT_FALSE(CapturedText.empty());
    EXPECT_NE(CapturedText.find(kMarker), std::string::npos);
#ifndef _WIN32
    // The system code page is UTF-8: each broken byte reads as U+FFFD.
    EXPECT_EQ(CapturedText,
              "{\"desc\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" + kMarker);
#endif
    EXPECT_EQ(decodeBody("标题"), "标题");
}

TEST(ResponseFilterEntryPoints, AMissingFilterInitialisesAndIsDone)
{
    std::size_t read = 0;
    std::size_t written = 0;
    EXPECT_TRUE(cef_response_filter_init_filter(nullptr));
    EXPECT_EQ(cef_response_filter_filter(nullptr, "x", 1, read, nullptr, 0, written),
              RESPONSE_FILTER_DONE);
    auto* filter = new TCustomResponseFilter;
    EXPECT_TRUE(cef_response_filter_init_filter(filter));
    // The event can overrule the default: initialising succeeded without a handler just above and
    // now returns what the handler sets.
    filter->OnInitFilter = [](TCustomResponseFilter*, bool& result) { result = false; };
    EXPECT_FALSE(cef_response_filter_init_filter(filter));
    EXPECT_EQ(cef_response_filter_filter(filter, "x", 1, read, nullptr, 0, written),
              RESPONSE_FILTER_DONE)
        << "without a filter event the status stays done";
    // The filter is reference counted, so the test gives up its reference with Release instead of
    // deleting it; true means this was the last one.
    EXPECT_TRUE(filter->Release());
}

} // namespace
