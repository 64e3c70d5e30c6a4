#include "links/link_list.h"

#include "base/myfuns.h"

#include <algorithm>
#include <exception>

namespace links {

namespace {

const std::string CrLf = "\r\n";

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Characters that may stand in a web address as it appears in a share text: printable ASCII
// except the blank. Everything else (control characters, full-width punctuation, Chinese
// text, any other non-ASCII byte) ends the address.
bool addressChar(unsigned char c)
{
    return c > 32 && c < 127;
}

// The address that begins at `start`: its scheme, then up to the first blank or character
// that cannot stand in an address.
std::string addressFrom(const std::string& line, std::size_t start, std::size_t schemeSize)
{
    std::size_t end = start + schemeSize;
    while (end < line.size() && addressChar(static_cast<unsigned char>(line[end])))
        ++end;
    return line.substr(start, end - start);
}

} // namespace

int countLinks(const std::string& boxText)
{
    int count = 0;
    for (const std::string& line : SplitText(boxText, CrLf)) {
        if (contains(line, "http"))
            ++count;
    }
    return count;
}

bool hasWebScheme(const std::string& boxText)
{
    return contains(boxText, "https://") || contains(boxText, "http://");
}

std::vector<std::string> addressesInLine(const std::string& line)
{
    std::vector<std::string> found;
    std::size_t from = 0;
    while (from < line.size()) {
        const std::size_t plain = line.find("http://", from);
        const std::size_t secure = line.find("https://", from);
        const std::size_t start = std::min(plain, secure);
        if (start == std::string::npos)
            break;
        // An address named in another's query ("?u=https://…") stays part of that address.
        found.push_back(addressFrom(line, start, start == plain ? 7 : 8));
        from = start + found.back().size();
    }
    return found;
}

std::string cleanupAddresses(const std::string& boxText)
{
    std::string result;
    for (const std::string& line : SplitText(boxText, CrLf)) {
        const std::string t = base::trim(line);
        if (!hasWebScheme(t))
            continue;
        const bool beginsWithScheme = startsWith(t, "http://") || startsWith(t, "https://");
        if (startsWith(t, "http") && !beginsWithScheme) {
            result += t + CrLf;
            continue;
        }
        // A share text may begin with its address ("https://v.kuaishou.com/Xy12Ab 作品标题 …");
        // a line may hold several, each of which becomes a line of its own.
        for (const std::string& address : addressesInLine(t))
            result += address + CrLf;
    }
    return result;
}

std::string firstUrl(const std::string& boxText)
{
    for (const std::string& line : SplitText(boxText, CrLf)) {
        const std::string t = base::trim(line);
        if (startsWith(t, "http"))
            return t;
    }
    return {};
}

bool boxContains(const std::string& boxText, const std::string& address)
{
    // The empty text is never found, as the program's text search defines it.
    return !address.empty() && contains(base::trim(boxText), address);
}

std::string pastedText(const std::string& clipboard)
{
    return ReplaceAll(clipboard, "\n", CrLf);
}

std::string savedLinkBoxText(const std::string& urlFile)
{
    try {
        if (base::textLength(ReadTextFile(urlFile, "")) <= 10)
            return {};
        return base::trim(ReadTextFile(urlFile, CrLf));
    } catch (const std::exception&) {
        return {};
    }
}

std::string linesToBoxText(const std::string& plainText)
{
    if (plainText.empty())
        return {};
    std::string text = plainText;
    // An edit control's last line ends without a line break; the box text ends with one.
    if (text.back() == '\n')
        text.pop_back();
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\n')
            out += CrLf;
        else
            out += c;
    }
    return out + CrLf;
}

std::string boxTextToLines(const std::string& boxText)
{
    // CR LF, and a CR run before LF (a pasted CR CR LF), is one line break; a lone CR too.
    std::string out;
    out.reserve(boxText.size());
    for (std::size_t i = 0; i < boxText.size(); ++i) {
        const char c = boxText[i];
        if (c != '\r') {
            out += c;
            continue;
        }
        std::size_t j = i;
        while (j < boxText.size() && boxText[j] == '\r')
            ++j;
        if (j < boxText.size() && boxText[j] == '\n')
            i = j - 1; // the LF that follows ends the line
        else {
            out += '\n';
            i = j - 1;
        }
    }
    return out;
}

} // namespace links
