/* A program of another project, in C: starts the worker named on its command
 * line through libhalvo, waits for its first state (a request sent before the
 * worker runs finds it not running), sends it two requests and prints every
 * text the library returns, one a line. It includes and links only what is
 * installed. */
#include <stdio.h>

#include "halvo/bridge/halvo.h"

/* Prints a returned text and gives it back. */
static void show(char* text) {
  printf("%s\n", text);
  HalvoFree(text);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s WORKER\n", argv[0]);
    return 2;
  }
  show(HalvoStart(argv[1], ""));
  show(HalvoWaitForEvent());
  show(HalvoCall("echo", "{\"said\":\"hello from C\"}"));
  show(HalvoCall("fail", "\"refused here\""));
  HalvoStop();
  show(HalvoState());
  return 0;
}
