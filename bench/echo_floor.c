/* The floor for a request's round trip: a process that echoes each line of its
 * standard input to its standard output at once, and does nothing else. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>

int main(void) {
  char* line = NULL;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, stdin)) > 0) {
    fwrite(line, 1, (size_t)n, stdout);
    fflush(stdout);
  }
  free(line);
  return 0;
}
