/* Runs several commands in turn, one run of each per round, and prints the
 * median and mean wall time of each in seconds ("median mean" per line, in
 * the order given). Taking the commands in turn, rather than all runs of
 * one and then all of the next, keeps a shared machine's changing load
 * from falling on one command more than the other. Each round takes the
 * commands in its own order (shuffled, the same every time the program
 * runs), so no command always runs right after the same other one (the
 * command after a curl fetching a large list may meet the service still
 * finishing that request).
 *
 *   alternate ROUNDS WARMUP 'cmd args...' 'cmd args...' ...
 *
 * Commands are split at spaces; single quotes keep a word with spaces
 * together. Their output goes to /dev/null. A command that fails stops
 * the run with status 1. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static char** split(char* s) {
  size_t n = 0, cap = 8;
  char** argv = malloc(cap * sizeof *argv);
  while (*s) {
    while (*s == ' ') s++;
    if (!*s) break;
    if (n + 2 > cap) argv = realloc(argv, (cap *= 2) * sizeof *argv);
    char* word = s;
    char* out = s;
    int quoted = 0;
    for (; *s && (quoted || *s != ' '); s++) {
      if (*s == '\'') quoted = !quoted;
      else *out++ = *s;
    }
    if (*s) s++;
    *out = '\0';
    argv[n++] = word;
  }
  argv[n] = NULL;
  return argv;
}

static double run(char** argv, posix_spawn_file_actions_t* fa) {
  pid_t pid;
  double start = now();
  if (posix_spawn(&pid, argv[0], fa, NULL, argv, environ) != 0) {
    fprintf(stderr, "alternate: cannot start %s\n", argv[0]);
    exit(1);
  }
  int status;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "alternate: %s failed\n", argv[0]);
    exit(1);
  }
  return now() - start;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: alternate ROUNDS WARMUP 'command' ...\n");
    return 2;
  }
  int rounds = atoi(argv[1]), warmup = atoi(argv[2]), k = argc - 3;
  char*** cmds = malloc((size_t)k * sizeof *cmds);
  double** times = malloc((size_t)k * sizeof *times);
  for (int c = 0; c < k; c++) {
    cmds[c] = split(argv[c + 3]);
    times[c] = malloc((size_t)rounds * sizeof **times);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  for (int r = 0; r < warmup; r++)
    for (int c = 0; c < k; c++) run(cmds[c], &fa);
  int* order = malloc((size_t)k * sizeof *order);
  for (int c = 0; c < k; c++) order[c] = c;
  unsigned seed = 1;
  for (int r = 0; r < rounds; r++) {
    for (int c = k - 1; c > 0; c--) {
      int j = rand_r(&seed) % (c + 1), t = order[c];
      order[c] = order[j];
      order[j] = t;
    }
    for (int i = 0; i < k; i++) times[order[i]][r] = run(cmds[order[i]], &fa);
  }
  for (int c = 0; c < k; c++) {
    double sum = 0;
    for (int r = 0; r < rounds; r++) sum += times[c][r];
    qsort(times[c], (size_t)rounds, sizeof **times, cmp);
    double median = rounds % 2 ? times[c][rounds / 2] : (times[c][rounds / 2 - 1] + times[c][rounds / 2]) / 2;
    printf("%.9f %.9f\n", median, sum / rounds);
  }
  return 0;
}
