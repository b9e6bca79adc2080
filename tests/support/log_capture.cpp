/*
 * Swaps SDL's log output callback for one that stores lines instead of forwarding them, and puts
 * the earlier callback back on destruction. Nested captures must therefore end in reverse order.
 * One mutex guards the stored lines, since logging threads may append while a test reads a copy,
 * counts or clears.
 */
#include "log_capture.h"

namespace TestEnv {

LogCapture::LogCapture()
{
    SDL_GetLogOutputFunction(&m_prevFn, &m_prevData);
    SDL_SetLogOutputFunction(&LogCapture::Output, this);
}

LogCapture::~LogCapture() { SDL_SetLogOutputFunction(m_prevFn, m_prevData); }

void LogCapture::Output(void* self, int category, SDL_LogPriority priority, const char* message)
{
    auto* me = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> hold(me->m_lock);
    me->m_lines.push_back({priority, message});
}

std::vector<LogCapture::Line> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
}

int LogCapture::Count(const std::string& needle) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    int n = 0;
    for (const Line& l : m_lines)
        n += l.text.find(needle) != std::string::npos;
    return n;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
}

} // namespace TestEnv
