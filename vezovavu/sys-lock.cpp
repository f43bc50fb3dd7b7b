// The re-entrant locks of the layer: a fixed pool of recursive mutexes. No
// signal handler and no other service of the layer touches it, so it keeps
// its state to itself.
#include "sys.h"

#include <pthread.h>

namespace {

constexpr int MAX_LOCKS = 16;  // locks alive at one time

// One lock of the pool.
struct SysLock {
    int inUse;              // 1 between Sys_LockCreate and Sys_LockClose
    pthread_mutex_t mutex;  // recursive mutex
};

// The pool and the guard of its slots.
struct SysLockPool {
    SysLock locks[MAX_LOCKS];       // the lock pool
    pthread_mutex_t lockPoolGuard;  // guards the locks' inUse
};

SysLockPool g_lockPool = {{}, PTHREAD_MUTEX_INITIALIZER};

}  // namespace

void* Sys_LockCreate() {
    SysLock* lock = nullptr;
    pthread_mutex_lock(&g_lockPool.lockPoolGuard);
    for (SysLock& slot : g_lockPool.locks) {
        if (!slot.inUse) {
            slot.inUse = 1;
            lock = &slot;
            break;
        }
    }
    pthread_mutex_unlock(&g_lockPool.lockPoolGuard);
    if (lock == nullptr) {
        return nullptr;
    }
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    int made = pthread_mutex_init(&lock->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (!made) {
        lock->inUse = 0;
        return nullptr;
    }
    return lock;
}

int Sys_LockTake(void* lock) {
    return pthread_mutex_lock(&static_cast<SysLock*>(lock)->mutex) == 0;
}

void Sys_LockRelease(void* lock) { pthread_mutex_unlock(&static_cast<SysLock*>(lock)->mutex); }

void Sys_LockClose(void* lock) {
    SysLock* slot = static_cast<SysLock*>(lock);
    pthread_mutex_destroy(&slot->mutex);
    pthread_mutex_lock(&g_lockPool.lockPoolGuard);
    slot->inUse = 0;
    pthread_mutex_unlock(&g_lockPool.lockPoolGuard);
}
