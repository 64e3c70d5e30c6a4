#include "browser/ResponseFilterUnit.h"

bool TCefResponseFilterOwn::Release()
{
    if (m_refs.fetch_sub(1) == 1) {
        delete this;
        return true;
    }
    return false;
}

bool cef_response_filter_init_filter(TCefResponseFilterOwn* self)
{
    return self ? self->InitFilter() : true;
}

TCefResponseFilterStatus cef_response_filter_filter(TCefResponseFilterOwn* self,
                                                    const void* data_in, std::size_t data_in_size,
                                                    std::size_t& data_in_read, void* data_out,
                                                    std::size_t data_out_size,
                                                    std::size_t& data_out_written)
{
    if (!self)
        return RESPONSE_FILTER_DONE;
    return self->Filter(data_in, data_in_size, data_in_read, data_out, data_out_size,
                        data_out_written);
}

bool TCustomResponseFilter::InitFilter()
{
    bool result = true;
    if (OnInitFilter)
        OnInitFilter(this, result);
    return result;
}

TCefResponseFilterStatus TCustomResponseFilter::Filter(const void* data_in,
                                                       std::size_t data_in_size,
                                                       std::size_t& data_in_read, void* data_out,
                                                       std::size_t data_out_size,
                                                       std::size_t& data_out_written)
{
    TCefResponseFilterStatus status = RESPONSE_FILTER_DONE;
    if (OnFilter)
        OnFilter(this, data_in, data_in_size, data_in_read, data_out, data_out_size,
                 data_out_written, status);
    return status;
}
