// text_input.cpp -- typed and pasted text for the system's own menus, the
// clipboard, and the online address remembered in online.cfg. Every path
// that takes outside text keeps only the characters of an address.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileio.h"
#include "port_hud.h"
#include "port_state.h"

namespace {

char* s_buf;  // the caller's buffer while entry is active
size_t s_cap; // its size, terminator included

bool Allowed(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '[' || c == ']' || c == '_';
}

void Append(const char* text)
{
    size_t len = std::strlen(s_buf);
    for (const char* p = text; *p && len + 1 < s_cap; p++) {
        if (Allowed(*p))
            s_buf[len++] = *p;
    }
    s_buf[len] = 0;
}

// The address's start up to the first character an address cannot hold, cut to the capacity.
void CopyAddress(char* buffer, size_t capacity, const char* from, size_t size)
{
    size_t n = 0;
    while (n < size && n + 1 < capacity && Allowed(from[n])) {
        buffer[n] = from[n];
        n++;
    }
    buffer[n] = 0;
}

const char* EnvAddress()
{
    static const char* const e = Port_Env("ZOLT_ONLINE_ADDRESS");
    return e;
}

} // namespace

void Port_TextInputStart(char* buffer, size_t capacity)
{
    if (!buffer || !capacity)
        return;
    s_buf = buffer;
    s_cap = capacity;
    s_buf[s_cap - 1] = 0;
    if (g_port.window)
        SDL_StartTextInput(g_port.window);
}

void Port_TextInputStop()
{
    if (!s_buf)
        return;
    s_buf = nullptr;
    s_cap = 0;
    if (g_port.window)
        SDL_StopTextInput(g_port.window);
}

void Port_TextHandleEvent(const SDL_Event* event)
{
    if (!s_buf)
        return;
    if (event->type == SDL_EVENT_TEXT_INPUT) {
        Append(event->text.text);
    } else if (event->type == SDL_EVENT_KEY_DOWN) {
        if (event->key.key == SDLK_BACKSPACE) {
            const size_t len = std::strlen(s_buf);
            if (len)
                s_buf[len - 1] = 0;
        } else if (event->key.key == SDLK_V && (event->key.mod & (SDL_KMOD_CTRL | SDL_KMOD_GUI))) {
            Port_TextInputPaste();
        }
    }
}

int Port_TextInputPaste()
{
    if (!s_buf || !SDL_HasClipboardText())
        return FALSE;
    char* text = SDL_GetClipboardText();
    if (!text || !*text) {
        SDL_free(text);
        return FALSE;
    }
    s_buf[0] = 0;
    Append(text);
    SDL_free(text);
    return TRUE;
}

void Port_TextCopy(const char* text)
{
    if (!SDL_SetClipboardText(text))
        Port_Log("clipboard: %s", SDL_GetError());
}

void Port_LoadOnlineAddress(char* buffer, size_t capacity)
{
    if (!capacity)
        return;
    buffer[0] = 0;
    if (const char* e = EnvAddress()) {
        CopyAddress(buffer, capacity, e, std::strlen(e));
        return;
    }
    char* pref = Port_PrefPath();
    if (!pref)
        return;
    char path[1024];
    std::snprintf(path, sizeof path, "%sonline.cfg", pref);
    SDL_free(pref);
    size_t size = 0;
    char* data = static_cast<char*>(SDL_LoadFile(path, &size));
    if (!data)
        return;
    CopyAddress(buffer, capacity, data, size);
    SDL_free(data);
}

void Port_SaveOnlineAddress(const char* address)
{
    if (EnvAddress())
        return;
    char* pref = Port_PrefPath();
    if (!pref) {
        Port_Log("online.cfg: %s", SDL_GetError());
        return;
    }
    char path[1024], tmp[1040];
    std::snprintf(path, sizeof path, "%sonline.cfg", pref);
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    SDL_free(pref);
    // Written aside and moved over, so a run that ends mid-write keeps the old address.
    if (!Port_WriteFileSynced(tmp, address, std::strlen(address)) || !Port_ReplaceFile(tmp, path))
        Port_Log("online.cfg: %s", SDL_GetError());
}
