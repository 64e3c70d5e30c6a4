#pragma once

// Response filters: the browser layer hands a chosen response's body to a filter in chunks
// and then once more without input (end of the body). The filter passes the bytes on to the
// page and may keep its own copy.

#include <atomic>
#include <cstddef>
#include <functional>

// The browser's filter statuses.
enum TCefResponseFilterStatus : int
{
    RESPONSE_FILTER_NEED_MORE_DATA = 0,
    RESPONSE_FILTER_DONE = 1,
    RESPONSE_FILTER_ERROR = 2,
};

// The program's side of the browser's response-filter interface, reference-counted like
// every object the browser layer holds.
class TCefResponseFilterOwn
{
public:
    TCefResponseFilterOwn() = default;
    virtual ~TCefResponseFilterOwn() = default;
    TCefResponseFilterOwn(const TCefResponseFilterOwn&) = delete;
    TCefResponseFilterOwn& operator=(const TCefResponseFilterOwn&) = delete;

    virtual bool InitFilter() = 0;
    // data_in is null at the end of the body; data_out may be null when the caller keeps the
    // original bytes.
    virtual TCefResponseFilterStatus Filter(const void* data_in, std::size_t data_in_size,
                                            std::size_t& data_in_read, void* data_out,
                                            std::size_t data_out_size,
                                            std::size_t& data_out_written) = 0;

    void AddRef() { m_refs.fetch_add(1); }
    // Frees the object when the last reference goes; true when it did.
    bool Release();

private:
    std::atomic<int> m_refs{1};
};

// The two entry points the browser layer calls. A missing object answers as the browser
// expects of a filter that is not there: init succeeds, filtering is done.
bool cef_response_filter_init_filter(TCefResponseFilterOwn* self);
TCefResponseFilterStatus cef_response_filter_filter(TCefResponseFilterOwn* self,
                                                    const void* data_in, std::size_t data_in_size,
                                                    std::size_t& data_in_read, void* data_out,
                                                    std::size_t data_out_size,
                                                    std::size_t& data_out_written);

class TCustomResponseFilter : public TCefResponseFilterOwn
{
public:
    using TOnFilter = std::function<void(
        TCustomResponseFilter* Sender, const void* data_in, std::size_t data_in_size,
        std::size_t& data_in_read, void* data_out, std::size_t data_out_size,
        std::size_t& data_out_written, TCefResponseFilterStatus& status)>;
    using TOnInitFilter = std::function<void(TCustomResponseFilter* Sender, bool& result)>;

    TOnFilter OnFilter;
    TOnInitFilter OnInitFilter;

    bool InitFilter() override;
    TCefResponseFilterStatus Filter(const void* data_in, std::size_t data_in_size,
                                    std::size_t& data_in_read, void* data_out,
                                    std::size_t data_out_size,
                                    std::size_t& data_out_written) override;
};
