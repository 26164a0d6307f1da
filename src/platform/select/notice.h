// Notices: a non-blocking pipe used as a counter of wake-ups, one byte per wake-up; waitable
// containers that wait on many notices; and notice queues, whose every push also writes a
// wake-up, or for a reader that empties them, only the first push since it last found them empty.
#pragma once

#include <atomic>

#include "platform/mem/sd_queue.h"
#include "platform/sd_types.h"
#include "platform/select/selector.h"

enum : int32 {
  WAITABLE_CONTAINER_CHANNELS = 64,
  // The longest a thread spins for another's answer before it sleeps: about what a system call
  // costs, so an answer already on its way passes without one, and a spin that loses costs little.
  NOTICE_SPIN_US = 4,
};

int32 create_notice_handle(int32 *write_fd, int32 *read_fd);
int32 destory_notice_handle(int32 write_fd, int32 read_fd);
// One wake-up byte. A full pipe already holds wake-ups enough, so it counts as success.
int32 notice_impl(int32 write_fd);
// Takes one wake-up byte if there is one; always 0.
int32 reset_notice(int32 read_fd);
// Takes every wake-up byte there is; always 0. For a reader that empties all it serves after each
// wake-up, so one wake-up stands for any number of notices.
int32 drain_notice(int32 read_fd);

// A waitable container is a selector of 64 channels, each a notice read end whose data is itself.
int32 create_waitable_container(SELECTOR **container);
int32 add_notice_handle(SELECTOR *container, int32 read_fd);
// Fills out_reads with the read ends of up to max signalled notices, in channel order; the caller
// resets them. Each call keeps its own list, so several threads may wait on one container.
// 0 also on time-out or failure (then nothing is filled).
int32 wait_for_notice(SELECTOR *container, int32 max, int32 *out_reads, int32 timeout_ms);
int32 destory_waitable_container(SELECTOR *container);
// A short wait: up to timeout_us for any channel of the container to be ready, whose notices are
// then taken as by wait_for_notice. Gives the number of read ends filled, 0 on time-out.
int32 wait_for_notice_us(SELECTOR *container, int32 max, int32 *out_reads, int32 timeout_us);

// One producer and one consumer, or users that hold a lock.
typedef struct tagNOTICE_QUEUE {
  QUEUE _queue;
  int32 _notice_write;
  int32 _notice_read;
  BOOL _coalescing;
  // Coalescing only: a wake-up was written since the reader last found the queue empty.
  std::atomic<bool> _told;
} NOTICE_QUEUE;

int32 notice_queue_init(NOTICE_QUEUE *queue, uint32 count);
// A queue for a reader that empties it after every wake-up: its notice is an eventfd, and a push
// writes a wake-up only when none is pending since the reader last found the queue empty. The
// reader pops through notice_queue_take, which re-arms the queue when it comes out empty.
int32 notice_queue_init_coalescing(NOTICE_QUEUE *queue, uint32 count);
// The producer's wake-up after it put something where the reader looks: written at once for a
// plain queue, only when none is pending for a coalescing one.
int32 notice_queue_signal(NOTICE_QUEUE *queue);
// 1 while a wake-up is pending, so that a producer whose own store was sequentially consistent
// needs to write none; coalescing queues only.
BOOL notice_queue_pending(NOTICE_QUEUE *queue);
// Reader side: 1 when a wake-up was pending, so that whatever its producers pushed meanwhile
// must be looked for once more before the reader sleeps.
BOOL notice_queue_rearm(NOTICE_QUEUE *queue);
// Reader side of a coalescing queue: pops, and when the queue is empty re-arms it and looks once
// more. out is null only when the queue is empty and re-armed.
int32 notice_queue_take(NOTICE_QUEUE *queue, void **out);
// For a reader that expects a push soon and keeps its wake-up unarmed meanwhile: spins up to
// NOTICE_SPIN_US while ready(arg) is 0 and awake(arg), the thread that would push, is not asleep
// (a spin for a sleeper only keeps a processor from the threads that run). Gives ready's last reading.
BOOL notice_spin_until(BOOL (*awake)(void *), BOOL (*ready)(void *), void *arg);
int32 notice_queue_take_without_dealloc(NOTICE_QUEUE *queue, void **out);
int32 notice_queue_uninit(NOTICE_QUEUE *queue);
int32 push_notice_node(NOTICE_QUEUE *queue, void *data);
// out is null when the queue was empty; then nothing is read from the pipe.
int32 pop_notice_node(NOTICE_QUEUE *queue, void **out);
// 1124 when every reserved node is in use; then no wake-up is written.
int32 push_notice_node_without_alloc(NOTICE_QUEUE *queue, void *data);
int32 pop_notice_node_without_dealloc(NOTICE_QUEUE *queue, void **out);
