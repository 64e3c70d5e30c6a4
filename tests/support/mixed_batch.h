#pragma once

// One batch that both front ends run over the demo sites and must tell alike: three links
// saved, one whose media the server refuses, one of no supported site, and one saved by an
// earlier run and skipped.

#include "support/demo_sites.h"

#include <string>
#include <vector>

namespace testsupport {

struct MixedBatch
{
    DemoItem savedBefore = KuaishouItem("3xdemo01"); // run first, then skipped
    DemoItem douyin = DouyinItem("7301000000000000001");
    DemoItem note = XiaohongshuItem("65770a1b000000003c01");
    DemoItem refused = XiaohongshuItem("gone01"); // its media answer 404
    DemoItem bilibili = BilibiliItem("BV1demo4k001");
    std::string other = "https://www.example.com/watch/1";

    std::vector<std::string> links() const
    {
        return {douyin.link, savedBefore.link, other, note.link, refused.link, bilibili.link};
    }
    std::string lines(const char* end) const
    {
        std::string text;
        for (const std::string& link : links())
            text += link + end;
        return text;
    }
    // The summary both front ends end with.
    std::vector<std::string> summary() const
    {
        return {"下载结束：完成3个链接，失败1个链接，跳过1个，不支持1个，保存8个文件",
                "失败的链接：", refused.link};
    }
};

} // namespace testsupport
