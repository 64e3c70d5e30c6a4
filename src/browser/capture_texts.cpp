#include "browser/capture_texts.h"

std::mutex FStreamCS;
GuardedText CapturePattern;
std::string CaptureMarker;
std::string CapturedText;
std::uint64_t CapturedTextAccepted = 0;
std::string PageSourceText;

GuardedText& GuardedText::operator=(const std::string& text)
{
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard lock(FStreamCS);
        if (m_text == text)
            return *this;
        m_text = text;
        listener = m_listener;
    }
    if (listener)
        listener(text);
    return *this;
}

std::string GuardedText::get() const
{
    std::lock_guard lock(FStreamCS);
    return m_text;
}

void GuardedText::setChangeListener(std::function<void(const std::string&)> listener)
{
    std::string current;
    {
        std::lock_guard lock(FStreamCS);
        m_listener = listener;
        current = m_text;
    }
    if (listener)
        listener(current);
}
