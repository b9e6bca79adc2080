/* crash_catch.c -- preloaded (LD_PRELOAD) into the programs a test starts, so
 * that one dying of a fatal signal leaves what tells the cause. Its handler
 * makes a folder of its own in ZOLT_CRASH_WATCH, writes there which signal
 * and program it was, has gdb (ZOLT_CRASH_GDB, when given) write the stack of
 * every thread while they all still stand, then dies of the same signal with
 * that folder as its working folder: a core the system writes by a relative
 * pattern lands beside the stacks. The test support collects the folder
 * (tests/support/crash_keep.cpp).
 *
 * Everything the handler does is a plain system call: the process may have
 * died inside malloc with its locks held, so nothing here allocates or takes
 * a lock, and the child is started with vfork (fork would run the malloc
 * fork handlers, which take those locks). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static char s_dir[1024];  /* the watch folder */
static char s_gdb[1024];  /* gdb's path, empty without one */
static int s_sanitized;   /* a sanitizer's runtime is in the process: it chose about cores itself */
static char s_altStack[64 * 1024];

static const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

static size_t Append(char* to, size_t at, size_t cap, const char* text)
{
    while (*text && at + 1 < cap)
        to[at++] = *text++;
    to[at] = '\0';
    return at;
}

static size_t AppendNumber(char* to, size_t at, size_t cap, long n)
{
    char digits[24];
    int len = 0;
    unsigned long u = n < 0 ? 0UL - (unsigned long)n : (unsigned long)n;
    do {
        digits[len++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (n < 0)
        digits[len++] = '-';
    while (len && at + 1 < cap)
        to[at++] = digits[--len];
    to[at] = '\0';
    return at;
}

static void WriteAll(int fd, const char* text, size_t size)
{
    while (size) {
        ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        size -= (size_t)n;
    }
}

/* Runs gdb on this process, its output in `stacks`, for up to two minutes. */
static void WriteStacks(const char* stacks)
{
    char pid[24] = "";
    AppendNumber(pid, 0, sizeof pid, (long)getpid());
    char* const argv[] = {s_gdb, "-batch", "-nx", "-p", pid, "-ex", "info threads", "-ex",
                          "thread apply all bt", NULL};
    /* Where Yama allows only a parent to trace, gdb (the child) must be let in. */
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    pid_t child = vfork();
    if (child == 0) {
        int fd = open(stacks, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execve(s_gdb, argv, environ);
        _exit(127);
    }
    if (child < 0)
        return;
    for (int waited = 0;; waited += 50) {
        int status;
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            return;
        if (waited >= 120000) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return;
        }
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
}

static void Caught(int sig)
{
    char dir[1200];
    size_t at = Append(dir, 0, sizeof dir, s_dir);
    at = Append(dir, at, sizeof dir, "/");
    AppendNumber(dir, at, sizeof dir, (long)getpid());
    mkdir(dir, 0700);

    char path[1300];
    at = Append(path, 0, sizeof path, dir);
    Append(path, at, sizeof path, "/signal");
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        /* "<signal> <pid>\n<program>\n" */
        char text[64];
        size_t n = AppendNumber(text, 0, sizeof text, sig);
        n = Append(text, n, sizeof text, " ");
        n = AppendNumber(text, n, sizeof text, (long)getpid());
        n = Append(text, n, sizeof text, "\n");
        WriteAll(fd, text, n);
        char program[1024];
        ssize_t len = readlink("/proc/self/exe", program, sizeof program - 1);
        if (len > 0) {
            program[len++] = '\n';
            WriteAll(fd, program, (size_t)len);
        }
        close(fd);
    }
    if (s_gdb[0]) {
        Append(path, at, sizeof path, "/stacks");
        WriteStacks(path);
    }
    if (!s_sanitized) {
        struct rlimit core;
        if (getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != core.rlim_max) {
            core.rlim_cur = core.rlim_max;
            setrlimit(RLIMIT_CORE, &core);
        }
    }
    if (chdir(dir) != 0) {
        /* the core goes where it would have gone */
    }
    /* The handler was reset on entry: once this returns, the signal (blocked
     * until then) ends the process as it would have without us. */
    raise(sig);
}

__attribute__((constructor)) static void Install(void)
{
    const char* dir = getenv("ZOLT_CRASH_WATCH");
    const char* gdb = getenv("ZOLT_CRASH_GDB");
    if (!dir || !*dir || strlen(dir) >= sizeof s_dir || (gdb && strlen(gdb) >= sizeof s_gdb))
        return;
    strcpy(s_dir, dir);
    if (gdb)
        strcpy(s_gdb, gdb);
    s_sanitized = dlsym(RTLD_DEFAULT, "__asan_init") || dlsym(RTLD_DEFAULT, "__tsan_init");
    /* A stack overflow on the main thread still reaches the handler. Not under
     * a sanitizer: its runtime takes the handler on a stack of ours for an
     * overflow of its own and faults clearing the stack's shadow. */
    if (!s_sanitized) {
        stack_t alt = {.ss_sp = s_altStack, .ss_size = sizeof s_altStack, .ss_flags = 0};
        sigaltstack(&alt, NULL);
    }
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++) {
        struct sigaction old;
        /* A program's or a sanitizer's own handler goes first: it reports better. */
        if (sigaction(kSignals[i], NULL, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = Caught;
        sa.sa_flags = SA_RESETHAND | (s_sanitized ? 0 : SA_ONSTACK);
        sigemptyset(&sa.sa_mask);
        sigaction(kSignals[i], &sa, NULL);
    }
}
