#include "online/provisioning.h"

#include "crypto/archive.h"
#include "crypto/digest.h"
#include "platform/utf8_path.h"

#include <filesystem>
#include <system_error>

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
    const std::string error = crypto::extract7z(appDir + name + ".7z", appDir + name);
    if (!error.empty())
        throw ProvisioningError("浏览器组件解压失败：" + error);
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
