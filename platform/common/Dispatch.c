#include "common/Dispatch.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

struct zq_dispatch_queue_s
{
    intptr_t qos;
};

typedef struct Task
{
    struct Task* next;
    dispatch_function_t work;
    void* context;
} Task;

/* The queue objects hold only their class, and dispatch_get_global_queue hands out pointers into
   this array, so a class always yields the same queue. */
static struct zq_dispatch_queue_s queues[] = { { QOS_CLASS_USER_INTERACTIVE }, { QOS_CLASS_USER_INITIATED },
    { QOS_CLASS_DEFAULT }, { QOS_CLASS_UTILITY }, { QOS_CLASS_BACKGROUND } };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static Task* head = NULL;
static Task* tail = NULL;
static size_t pending = 0;
/* Atomic so that zq_dispatch_last_posted_qos can read it without taking the lock. */
static _Atomic intptr_t lastPostedQos = 0;

dispatch_queue_t dispatch_get_global_queue (intptr_t identifier, uintptr_t flags)
{
    if (flags != 0)
        return NULL;

    for (size_t i = 0; i < sizeof (queues) / sizeof (queues[0]); ++i)
        if (queues[i].qos == identifier)
            return &queues[i];

    /* The platform maps unknown identifiers to the default queue. */
    return &queues[2];
}

void dispatch_async_f (dispatch_queue_t queue, void* context, dispatch_function_t work)
{
    if (queue == NULL || work == NULL)
        return;

    Task* task = malloc (sizeof (Task));
    if (task == NULL)
        abort(); /* libdispatch cannot report this either */

    task->next = NULL;
    task->work = work;
    task->context = context;

    pthread_mutex_lock (&lock);
    /* An empty list has a null tail, so the first task also becomes head. */
    if (tail != NULL)
        tail->next = task;
    else
        head = task;
    tail = task;
    ++pending;
    atomic_store (&lastPostedQos, queue->qos);
    pthread_mutex_unlock (&lock);
}

static Task* takeOne (void)
{
    pthread_mutex_lock (&lock);
    Task* task = head;
    if (task != NULL)
    {
        head = task->next;
        /* Taking the last task clears tail as well, so the next post starts a fresh list instead
           of linking onto a freed task. */
        if (head == NULL)
            tail = NULL;
        --pending;
    }
    pthread_mutex_unlock (&lock);
    return task;
}

size_t zq_dispatch_drain (void)
{
    size_t ran = 0;

    /* The lock is not held while a task runs: tasks may post further tasks. */
    for (Task* task = takeOne(); task != NULL; task = takeOne())
    {
        task->work (task->context);
        free (task);
        ++ran;
    }
    return ran;
}

size_t zq_dispatch_pending_count (void)
{
    pthread_mutex_lock (&lock);
    size_t n = pending;
    pthread_mutex_unlock (&lock);
    return n;
}

intptr_t zq_dispatch_last_posted_qos (void) { return atomic_load (&lastPostedQos); }
