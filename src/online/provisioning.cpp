#include "online/provisioning.h"

#include "base/atomic_file.h"
#include "crypto/archive.h"
#include "crypto/digest.h"
#include "platform/utf8_path.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace online {

namespace {

constexpr const char* kRuntimeName = "cef109";

class RunningFlag
{
public:
    explicit RunningFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& m_flag;
};

} // namespace

std::string runtimeArchiveUrl(const std::string& downloadHost)
{
    return "http://" + downloadHost + "/Public/cef109.7z";
}

void un7z(const std::string& appDir, const std::string& name)
{
    // Unpacked beside the target and moved into place whole: an unpack that is interrupted
    // leaves only a temporary folder, which the next start removes.
    namespace fs = std::filesystem;
    const fs::path target = platform::pathFromUtf8(appDir + name);
    const fs::path work = base::makeTemporaryFolder(target.parent_path());
    if (work.empty())
        throw ProvisioningError("浏览器组件解压失败：无法创建临时目录");
    const std::string error =
        crypto::extract7z(appDir + name + ".7z", platform::utf8FromPath(work));
    std::error_code ec;
    if (!error.empty()) {
        fs::remove_all(work, ec);
        throw ProvisioningError("浏览器组件解压失败：" + error);
    }
    // The target may hold the browser profile already: the unpacked entries join it, each
    // replacing what stood at its name.
    fs::create_directories(target, ec);
    std::vector<fs::path> unpacked;
    for (const fs::directory_entry& entry : fs::directory_iterator(work, ec))
        unpacked.push_back(entry.path());
    for (const fs::path& from : unpacked) {
        const fs::path to = target / from.filename();
        std::error_code step;
        fs::remove_all(to, step);
        fs::rename(from, to, step);
        if (step)
            ec = step;
        if (ec)
            break;
    }
    std::error_code cleanup;
    fs::remove_all(work, cleanup);
    if (ec)
        throw ProvisioningError("浏览器组件解压失败：" + ec.message());
}

RuntimeProvisioner::Outcome RuntimeProvisioner::run(bool runtimePresent,
                                                    const ProvisioningPlan& plan)
{
    if (runtimePresent)
        return Outcome::Present;
    if (m_running || m_ended)
        return Outcome::Busy;
    RunningFlag flag(m_running);
    return provision(plan) ? Outcome::Ended : Outcome::Cancelled;
}

bool RuntimeProvisioner::provision(const ProvisioningPlan& plan)
{
    // An archive that could never pass the check is not downloaded at all.
    if (plan.archiveDigest.find_first_not_of(" \t\r\n") == std::string::npos)
        throw ProvisioningError("此版本未配置浏览器组件校验值，无法下载浏览器组件");
    // The extraction library is linked in, so only the archive is fetched.
    const std::string archive = plan.appDir + kRuntimeName + ".7z";
    m_hooks.toast("组件加载", 3600);
    m_hooks.downupdate(runtimeArchiveUrl(plan.downloadHost), archive);

    const std::filesystem::path archiveFile = platform::pathFromUtf8(archive);
    std::error_code ec;
    if (cancelled()) {
        std::filesystem::remove(archiveFile, ec);
        return false;
    }
    if (!std::filesystem::is_regular_file(archiveFile, ec))
        throw ProvisioningError("浏览器组件下载失败，请检查网络后重试");
    if (!crypto::digestMatches(crypto::sha256FileHex(archive), plan.archiveDigest)) {
        std::filesystem::remove(archiveFile, ec);
        throw ProvisioningError("浏览器组件校验失败，已删除下载的文件，请重试");
    }

    m_hooks.toast("浏览器组件下载完成，正在解压", 3);
    un7z(plan.appDir, kRuntimeName);
    m_hooks.toast("浏览器组件解压完成，5秒后重启软件，重启后请继续操作", 3);
    m_hooks.delays(5000);
    // The unpacked runtime stays: the next start uses it.
    if (cancelled())
        return false;
    m_ended = true;
    m_hooks.restart();
    m_hooks.quit();
    return true;
}

} // namespace online
