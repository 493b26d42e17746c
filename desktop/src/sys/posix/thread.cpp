/*
 * Runs a callable on a pthread with a chosen stack size and name. The call blocks until the thread
 * finishes, which keeps the borrowed callable alive for the whole run.
 */
#include "sys/thread.h"

#include <pthread.h>

#include "lumora/framework/os_error.h"

namespace lumora::sys {

namespace {

void* thread_body(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

fw::Result<> run_on_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) return fw::fail(fw::os_error_text(err));
  pthread_t thread;
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  // The const_cast only fits pthread's void* parameter; the callable is invoked, never modified.
  if (err == 0) err = pthread_create(&thread, &attr, thread_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (err != 0) return fw::fail(fw::os_error_text(err));
  // Naming happens after the thread is created, and a failure to set the name is ignored.
  pthread_setname_np(thread, name);
  pthread_join(thread, nullptr);
  return fw::success();
}

}  // namespace lumora::sys
