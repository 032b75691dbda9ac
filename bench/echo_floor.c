/* The floor for a request's round trip: a process that echoes each line of its
 * standard input to its standard output at once, and does nothing else.
 * With -reply it answers like the least a worker can do: a request line
 * {"id":N,...} comes back as {"t":"reply","id":N,...}. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  int reply = argc > 1 && strcmp(argv[1], "-reply") == 0;
  char* line = NULL;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, stdin)) > 0) {
    if (reply && line[0] == '{') {
      fputs("{\"t\":\"reply\",", stdout);
      fwrite(line + 1, 1, (size_t)n - 1, stdout);
    } else {
      fwrite(line, 1, (size_t)n, stdout);
    }
    fflush(stdout);
  }
  free(line);
  return 0;
}
