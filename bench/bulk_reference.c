/* The bulk reference for `make bench`: the least work that writes the same files as each
 * operation of amaint, amixcvrt and amconv, with the same safety steps (a work file, flushed,
 * renamed over the old file, the directory flushed; the pending-work marker around a change of
 * more than one file; the backups in AMBACKUP), reading and writing every file in one piece.
 * It checks nothing the sample inputs do not need: it measures, it is no maintenance tool.
 *
 *   bulk_reference rebuild                the index files from AMAST.DAT
 *   bulk_reference userpurge CDAYS        mark, compact and rebuild (a batch without AMSG.INX)
 *   bulk_reference userpurge-locked CDAYS the same, the users found too old also marked in
 *                                         AMAST.DAT under a lock of their records, as amaint
 *                                         marks them while the door runs
 *   bulk_reference msgpurge MDAYS         the message purge
 *   bulk_reference batch MDAYS CDAYS      the message purge, then the user purge
 *   bulk_reference batch-locked MDAYS CDAYS  the same with userpurge-locked
 *   bulk_reference amconv                 AMAST.DAT of 165-byte records into 387-byte ones
 *   bulk_reference amixcvrt               AMAST.INX added to the index files as one change
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { USER = 387, LEGACY = 165, MESSAGE = 80, ENTRY = 12 };

static void die(const char *what, const char *name) {
  fprintf(stderr, "bulk_reference: %s %s: %s\n", what, name, strerror(errno));
  exit(74);
}

static unsigned char *readAll(const char *name, size_t *length) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) die("open", name);
  unsigned char *bytes = malloc((size_t)st.st_size + 1);
  size_t done = 0;
  while (done < (size_t)st.st_size) {
    ssize_t got = read(fd, bytes + done, (size_t)st.st_size - done);
    if (got <= 0) die("read", name);
    done += (size_t)got;
  }
  close(fd);
  *length = done;
  return bytes;
}

static void writeOut(int fd, const char *name, const void *bytes, size_t length, off_t at) {
  const unsigned char *p = bytes;
  while (length > 0) {
    ssize_t put = pwrite(fd, p, length, at);
    if (put <= 0) die("write", name);
    p += put;
    length -= (size_t)put;
    at += put;
  }
}

static void flushDirectory(const char *name) {
  int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) die("flush", name);
  close(fd);
}

/* A file written whole and flushed (no rename: the index files are written in place). */
static void writeFlushed(const char *name, const void *bytes, size_t length) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) die("open", name);
  writeOut(fd, name, bytes, length, 0);
  if (fsync(fd) != 0) die("flush", name);
  close(fd);
}

/* Work file, flush, rename, flush the directory. */
static void replaceWith(const char *target, const char *work, const void *bytes, size_t length) {
  writeFlushed(work, bytes, length);
  if (rename(work, target) != 0) die("rename", work);
  flushDirectory(".");
}

static void markPending(const char *line) {
  char text[64];
  int n = snprintf(text, sizeof text, "%s\nend\n", line);
  writeFlushed("AMAINT.PND", text, (size_t)n);
  flushDirectory(".");
}

static void clearPending(void) {
  if (unlink("AMAINT.PND") != 0) die("delete", "AMAINT.PND");
  flushDirectory(".");
}

/* The old file kept in AMBACKUP: a hard link when it is only replaced, a copy when it is
 * changed in place; made beside and renamed, the folder flushed. */
static void keepBackup(const char *name, const unsigned char *copy, size_t length) {
  char work[64], kept[64];
  snprintf(work, sizeof work, "AMBACKUP/%s.NEW", name);
  snprintf(kept, sizeof kept, "AMBACKUP/%s", name);
  if (mkdir("AMBACKUP", 0775) != 0 && errno != EEXIST) die("make", "AMBACKUP");
  if (copy != NULL) {
    writeFlushed(work, copy, length);
  } else if (link(name, work) != 0) {
    die("link", name);
  }
  if (rename(work, kept) != 0) die("rename", work);
  flushDirectory("AMBACKUP");
}

static int field(const unsigned char *text, int width) {
  char digits[8];
  memcpy(digits, text, (size_t)width);
  digits[width] = '\0';
  return atoi(digits);
}

static long floorDivide(long a, long b) {
  long q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/* The day number of an MM-DD-YYYY text, as the door counts days. */
static float dayNumber(const unsigned char *date) {
  long month = field(date, 2), day = field(date + 3, 2), year = field(date + 6, 4);
  long m = month > 2 ? month - 3 : month + 9, y = month > 2 ? year : year - 1;
  long century = floorDivide(y, 100), inCentury = y - 100 * century;
  return (float)(floorDivide(146097 * century, 4) + day + floorDivide(1461 * inCentury, 4) +
                 1721119 + floorDivide(153 * m + 2, 5));
}

static float today(void) {
  time_t now = time(NULL);
  struct tm local;
  char text[48];
  localtime_r(&now, &local);
  snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
           local.tm_year + 1900);
  return dayNumber((const unsigned char *)text);
}

/* ---- index files ------------------------------------------------------------------------ */

struct IndexFiles {
  unsigned char *bytes[27];
  size_t length[27];
};

static int slotOf(unsigned char initial) {
  return initial >= 'A' && initial <= 'Z' ? initial - 'A' + 1 : 0;
}

static void nameOf(int slot, char *name) {
  if (slot == 0) strcpy(name, "AMINDEX");
  else sprintf(name, "AMINDEX.%c", 'A' + slot - 1);
}

static void addEntry(struct IndexFiles *files, int slot, int number, const unsigned char *alias,
                     size_t aliasLength, size_t most) {
  unsigned char *entry;
  if (files->bytes[slot] == NULL) files->bytes[slot] = malloc(most * ENTRY);
  entry = files->bytes[slot] + files->length[slot];
  entry[0] = (unsigned char)(number & 0xFF);
  entry[1] = (unsigned char)((number >> 8) & 0xFF);
  memset(entry + 2, ' ', 10);
  memcpy(entry + 2, alias, aliasLength < 10 ? aliasLength : 10);
  files->length[slot] += ENTRY;
}

static void writeIndexFiles(struct IndexFiles *files) {
  char name[16];
  for (int slot = 0; slot < 27; ++slot) {
    if (files->length[slot] == 0) continue;
    nameOf(slot, name);
    writeFlushed(name, files->bytes[slot], files->length[slot]);
    free(files->bytes[slot]);
  }
  flushDirectory(".");
}

static void rebuildFrom(const unsigned char *users, size_t count) {
  struct IndexFiles files = {{0}, {0}};
  for (size_t k = 0; k < count; ++k) {
    const unsigned char *alias = users + k * USER + 30;
    addEntry(&files, slotOf(alias[0]), (int)(k + 1), alias, 10, count);
  }
  writeIndexFiles(&files);
}

/* ---- the operations ------------------------------------------------------------------- */

static void rebuild(void) {
  size_t length;
  unsigned char *users = readAll("AMAST.DAT", &length);
  markPending("index rebuild");
  rebuildFrom(users, length / USER);
  clearPending();
  free(users);
}

/* What amaint does with the users found too old while the door runs, when `lockEach` is set:
 * in each window of 64 records, the records from the first user found too old to the last
 * locked, AMAST.DAT checked to be still the locked file, those records read again, the users
 * marked, the records from the first marked to the last written, the lock let go. */
enum { WINDOW = 64 };
static void markInPlace(const unsigned char *users, size_t count, float now, double dayLimit) {
  int fd = open("AMAST.DAT", O_RDWR | O_CLOEXEC);
  struct stat opened, named;
  unsigned char records[WINDOW * USER];
  if (fd < 0 || fstat(fd, &opened) != 0) die("open", "AMAST.DAT");
  for (size_t start = 0; start < count; start += WINDOW) {
    size_t first = count, last = 0;
    for (size_t k = start; k < count && k < start + WINDOW; ++k) {
      if ((double)(now - dayNumber(users + k * USER + 62)) <= dayLimit) continue;
      if (first == count) first = k;
      last = k;
    }
    if (first == count) continue;
    const size_t bytes = (last - first + 1) * USER;
    struct flock range = {.l_type = F_WRLCK, .l_whence = SEEK_SET,
                          .l_start = (off_t)(first * USER), .l_len = (off_t)bytes};
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) die("lock", "AMAST.DAT");
    if (stat("AMAST.DAT", &named) != 0 || named.st_ino != opened.st_ino) die("check", "AMAST.DAT");
    if (pread(fd, records, bytes, (off_t)(first * USER)) != (ssize_t)bytes) die("read", "AMAST.DAT");
    for (size_t k = first; k <= last; ++k) {
      if ((double)(now - dayNumber(records + (k - first) * USER + 62)) > dayLimit) {
        records[(k - first) * USER + 362] = 'Y';
      }
    }
    writeOut(fd, "AMAST.DAT", records, bytes, (off_t)(first * USER));
    range.l_type = F_UNLCK;
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) die("unlock", "AMAST.DAT");
  }
  close(fd);
}

static void userPurge(double dayLimit, int lockEach) {
  size_t length, kept = 0;
  unsigned char *users = readAll("AMAST.DAT", &length);
  const size_t count = length / USER;
  unsigned char *left = malloc(length);
  const float now = today();
  for (size_t k = 0; k < count; ++k) {
    const unsigned char *record = users + k * USER;
    if (record[362] == 'Y' || (double)(now - dayNumber(record + 62)) > dayLimit) continue;
    memcpy(left + kept * USER, record, USER);
    ++kept;
  }
  if (kept == count) {
    free(users);
    free(left);
    return;
  }
  keepBackup("AMAST.DAT", users, length);
  if (lockEach) markInPlace(users, count, now, dayLimit);
  writeFlushed("AMAST.NEW", left, kept * USER);
  markPending("user purge");
  if (rename("AMAST.NEW", "AMAST.DAT") != 0) die("rename", "AMAST.NEW");
  flushDirectory(".");
  rebuildFrom(left, kept);
  clearPending();
  free(users);
  free(left);
}

static int isMarked(const char *key, size_t length) {
  while (length > 0 && key[length - 1] == ' ') --length;
  return length == 10 && memcmp(key, "**********", 10) == 0;
}

static void messagePurge(long dayLimit) {
  size_t indexLength, storeLength, written = 0;
  if (access("AMSG.INX", F_OK) != 0) return;
  char *index = (char *)readAll("AMSG.INX", &indexLength);
  unsigned char *store = readAll("AMSG.DAT", &storeLength);
  const size_t held = storeLength / MESSAGE;
  unsigned char *work = malloc(32767 * MESSAGE);
  const float now = today();
  int keptAny = 0;
  index[indexLength] = '\0';
  for (char *line = index; *line != '\0';) {
    char *end = strchr(line, '\n');
    char *next = end ? end + 1 : line + strlen(line);
    char *p = line;
    long first = strtol(p, &p, 10);
    long last = strtol(strchr(p, ',') + 1, &p, 10);
    p = strchr(p, ',') + 1;
    while (*p == ' ') ++p;
    size_t keyLength = strcspn(p, ",\r\n");
    line = next;
    if (isMarked(p, keyLength)) continue;
    long count = last - first + 1 < 1 ? 1 : last - first + 1;
    unsigned char header[MESSAGE] = {0};
    if (first >= 1 && (size_t)first <= held) memcpy(header, store + (first - 1) * MESSAGE, MESSAGE);
    if (lroundf(now - dayNumber(header + 70)) > dayLimit) continue;
    keptAny = 1;
    if (last < first) continue;
    for (long n = first; n < first + count; ++n, ++written) {
      if (n >= 1 && (size_t)n <= held) memcpy(work + written * MESSAGE, store + (n - 1) * MESSAGE, MESSAGE);
      else memset(work + written * MESSAGE, 0, MESSAGE);
    }
  }
  if (!keptAny) return;
  /* The new index, from the new store. */
  char *text = malloc(written * 40 + 1);
  size_t textLength = 0;
  long entryFirst = 0, entryLast = 0;
  const unsigned char *key = NULL;
  for (size_t n = 1; n <= written + 1; ++n) {
    const unsigned char *record = n <= written ? work + (n - 1) * MESSAGE : NULL;
    if (record != NULL && memcmp(record, "11111", 5) == 0) {
      entryLast = (long)n;
      continue;
    }
    if (key != NULL) {
      textLength += (size_t)sprintf(text + textLength, " %ld , %ld ,%.10s\r\n", entryFirst,
                                    entryLast, (const char *)key);
    }
    if (record != NULL) {
      entryFirst = entryLast = (long)n;
      key = record + 15;
    }
  }
  keepBackup("AMSG.DAT", NULL, 0);
  keepBackup("AMSG.INX", NULL, 0);
  writeFlushed("AMSG.NEW", work, written * MESSAGE);
  markPending("message purge");
  if (rename("AMSG.NEW", "AMSG.DAT") != 0) die("rename", "AMSG.NEW");
  flushDirectory(".");
  replaceWith("AMSG.INX", "AMSG.INX.NEW", text, textLength);
  clearPending();
  free(text);
  free(work);
  free(index);
  free(store);
}

static void amconv(void) {
  size_t length;
  unsigned char *legacy = readAll("AMAST.DAT", &length);
  const size_t count = length / LEGACY;
  unsigned char *users = calloc(count, USER);
  for (size_t k = 0; k < count; ++k) {
    memcpy(users + k * USER, legacy + k * LEGACY, 140);
    memcpy(users + k * USER + 362, legacy + k * LEGACY + 140, 25);
  }
  writeFlushed("AMAST.NEW", users, count * USER);
  keepBackup("AMAST.DAT", NULL, 0);
  if (rename("AMAST.NEW", "AMAST.DAT") != 0) die("rename", "AMAST.NEW");
  flushDirectory(".");
  free(users);
  free(legacy);
}

/* The old index's entries added behind the whole entries of each file as one change, as
 * amixcvrt makes it: each file written whole as a work file and flushed, the folder flushed, the
 * change recorded, the work files renamed into place, the folder flushed, the record removed. */
static void amixcvrt(void) {
  size_t length, entries = 0;
  char *text = (char *)readAll("AMAST.INX", &length);
  struct IndexFiles files = {{0}, {0}};
  char name[16];
  size_t lines = 1;
  text[length] = '\0';
  for (size_t i = 0; i < length; ++i) lines += text[i] == '\n';
  for (char *p = text; *p != '\0';) {
    while (*p == ' ' || *p == '\r' || *p == '\n') ++p;
    if (*p == '\0') break;
    long number = strtol(p, &p, 10);
    ++p; /* the comma */
    while (*p == ' ') ++p;
    char *alias = p;
    size_t aliasLength;
    if (*p == '"') {
      alias = ++p;
      p = strchr(p, '"');
      aliasLength = (size_t)(p - alias);
      p = strchr(p, ',');
    } else {
      aliasLength = strcspn(p, ",\r\n");
      p += aliasLength;
    }
    ++p; /* the comma */
    p += strcspn(p, "\r\n");
    addEntry(&files, aliasLength == 0 ? 0 : slotOf((unsigned char)alias[0]), (int)number,
             (const unsigned char *)alias, aliasLength, lines);
    ++entries;
  }
  char work[24];
  for (int slot = 0; slot < 27; ++slot) {
    if (files.length[slot] == 0) continue;
    nameOf(slot, name);
    snprintf(work, sizeof work, "%s.NEW", name);
    size_t held = 0;
    unsigned char *old = NULL;
    if (access(name, F_OK) == 0) old = readAll(name, &held);
    held = held / ENTRY * ENTRY;
    unsigned char *whole = malloc(held + files.length[slot] + 1);
    if (old != NULL) memcpy(whole, old, held);
    memcpy(whole + held, files.bytes[slot], files.length[slot]);
    writeFlushed(work, whole, held + files.length[slot]);
    free(whole);
    free(old);
  }
  flushDirectory(".");
  markPending("index conversion");
  for (int slot = 0; slot < 27; ++slot) {
    if (files.length[slot] == 0) continue;
    nameOf(slot, name);
    snprintf(work, sizeof work, "%s.NEW", name);
    if (rename(work, name) != 0) die("rename", work);
    free(files.bytes[slot]);
  }
  flushDirectory(".");
  clearPending();
  free(text);
  (void)entries;
}

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "rebuild") == 0) rebuild();
  else if (argc >= 3 && strcmp(argv[1], "userpurge") == 0) userPurge(atof(argv[2]), 0);
  else if (argc >= 3 && strcmp(argv[1], "userpurge-locked") == 0) userPurge(atof(argv[2]), 1);
  else if (argc >= 3 && strcmp(argv[1], "msgpurge") == 0) messagePurge(lround(atof(argv[2])));
  else if (argc >= 4 && strcmp(argv[1], "batch") == 0) {
    messagePurge(lround(atof(argv[2])));
    userPurge(atof(argv[3]), 0);
  } else if (argc >= 4 && strcmp(argv[1], "batch-locked") == 0) {
    messagePurge(lround(atof(argv[2])));
    userPurge(atof(argv[3]), 1);
  } else if (argc >= 2 && strcmp(argv[1], "amconv") == 0) amconv();
  else if (argc >= 2 && strcmp(argv[1], "amixcvrt") == 0) amixcvrt();
  else {
    fprintf(stderr, "usage: bulk_reference rebuild | userpurge CDAYS | msgpurge MDAYS | "
                    "userpurge-locked CDAYS | batch MDAYS CDAYS | batch-locked MDAYS CDAYS | amconv | "
                    "amixcvrt\n");
    return 64;
  }
  return 0;
}
