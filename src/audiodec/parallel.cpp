// parallel.cpp -- the threads the decoder shares its work out to.
//
// Starting a thread costs a good part of a millisecond, more on a virtual
// machine, and one conversion shares out work five times or more (reading
// the file, decoding, mixing, resampling), so the threads are started once,
// when first wanted, and wait between jobs for the rest of the process.
#include "audiodec_internal.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class Pool {
public:
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // Runs job(1) .. job(helpers) on threads of the pool while the caller
    // runs job(0); false, with nothing run, when the pool is busy with
    // another caller's job.
    bool Run(unsigned helpers, const std::function<void(unsigned)>& job)
    {
        std::unique_lock<std::mutex> lock(m_);
        if (job_) return false;
        try {
            while (threads_.size() < helpers) {
                const unsigned index = (unsigned)threads_.size() + 1;
                threads_.emplace_back([this, index] { Serve(index); });
            }
        } catch (const std::exception&) {
            // The job goes to the threads that started.
        }
        job_ = &job;
        wanted_ = std::min<size_t>(helpers, threads_.size());
        finished_ = 0;
        round_++;
        lock.unlock();
        wake_.notify_all();
        job(0);
        lock.lock();
        done_.wait(lock, [this] { return finished_ == wanted_; });
        job_ = nullptr;
        return true;
    }

private:
    void Serve(unsigned index)
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || round_ != seen; });
            if (stop_) return;
            seen = round_;
            if (index > wanted_) continue;
            const std::function<void(unsigned)>* job = job_;
            lock.unlock();
            (*job)(index);
            lock.lock();
            if (++finished_ == wanted_) done_.notify_one();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(unsigned)>* job_ = nullptr;
    size_t wanted_ = 0, finished_ = 0;
    uint64_t round_ = 0;
    bool stop_ = false;
};

} // namespace

bool AudioDec_RunOnPool(unsigned helpers, const std::function<void(unsigned)>& job)
{
    static Pool pool;
    return pool.Run(helpers, job);
}
