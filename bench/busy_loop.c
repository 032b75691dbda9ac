/* Keeps cores busy for a measurement under load, as a compiler running beside
 * it would: one thread spinning on each CPU named on the command line, pinned
 * there. Says "ready" on standard output once every thread spins, and ends at
 * the end of its standard input, so it never outlives whoever started it. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static atomic_int spinning;

static void* spin(void* arg) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET((int)(long)arg, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
    perror("busy-loop: pthread_setaffinity_np");
    exit(1);
  }
  atomic_fetch_add(&spinning, 1);
  volatile unsigned long n = 0;
  for (;;) n++;
  return NULL;
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    pthread_t t;
    int rc = pthread_create(&t, NULL, spin, (void*)(long)atoi(argv[i]));
    if (rc != 0) {
      fprintf(stderr, "busy-loop: pthread_create failed (%d)\n", rc);
      return 1;
    }
  }
  while (atomic_load(&spinning) < argc - 1) sched_yield();
  fputs("ready\n", stdout);
  fflush(stdout);
  char buf[64];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
