/* A small stand-in for the system's global dispatch queues.

   Tasks posted with dispatch_async_f are held in one FIFO per process and run
   only when someone drains it: a test (or the server harness) calls
   zq_dispatch_drain to run them on its own thread, which makes the moment a
   posted task runs deterministic. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct zq_dispatch_queue_s* dispatch_queue_t;
    typedef void (*dispatch_function_t) (void*);

/* Quality-of-service classes, with the platform's values. */
#define QOS_CLASS_USER_INTERACTIVE 0x21
#define QOS_CLASS_USER_INITIATED 0x19
#define QOS_CLASS_DEFAULT 0x15
#define QOS_CLASS_UTILITY 0x11
#define QOS_CLASS_BACKGROUND 0x09

    /* The global queue of a class; every class shares the one FIFO. Flags must be 0,
       otherwise (as on the platform) null is returned. */
    dispatch_queue_t dispatch_get_global_queue (intptr_t identifier, uintptr_t flags);

    /* Appends a task. A null queue or function is ignored. */
    void dispatch_async_f (dispatch_queue_t queue, void* context, dispatch_function_t work);

    /* Runs posted tasks on the calling thread, oldest first, including tasks that the
       running ones post, until the queue is empty; returns how many ran. */
    size_t zq_dispatch_drain (void);

    /* Tasks waiting to run. */
    size_t zq_dispatch_pending_count (void);

    /* The quality-of-service class that the last posted task was queued with
       (0 before any post). */
    intptr_t zq_dispatch_last_posted_qos (void);

#ifdef __cplusplus
}
#endif
