/* Stands in on Windows for a C test program written against POSIX calls. */
#include <stdio.h>

int main(void) {
  printf("skipped on Windows: %s\n", ORU_WIN_LEFT_OUT);
  return 77;
}
