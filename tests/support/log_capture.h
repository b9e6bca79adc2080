// Records SDL log lines while alive, so tests can check what a component
// logged without scraping stderr.
#pragma once

#include <SDL3/SDL.h>

#include <mutex>
#include <string>
#include <vector>

namespace TestEnv {

class LogCapture {
public:
    struct Line {
        SDL_LogPriority priority;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const;
    /** Lines whose text contains `needle`. */
    int Count(const std::string& needle) const;
    void Clear();

private:
    static void Output(void* self, int category, SDL_LogPriority priority, const char* message);
    SDL_LogOutputFunction m_prevFn = nullptr;
    void* m_prevData = nullptr;
    mutable std::mutex m_lock;
    std::vector<Line> m_lines;
};

} // namespace TestEnv
