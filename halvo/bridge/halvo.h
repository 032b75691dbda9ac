/* libhalvo: drives one worker supervisor per process through plain C functions.
 *
 * Every function may be called from any thread. Texts passed in are read during
 * the call only and stay the caller's; a NULL text counts as an empty one. Every
 * text returned is NUL-terminated UTF-8 JSON, never NULL, allocated with malloc,
 * and must be given back exactly once with HalvoFree. A returned text has one of
 * two forms:
 *   {"p":VALUE}  or  {}                       success, with or without a value
 *   {"code":"CODE","e":"TEXT"}                failure; CODE is one of "refused",
 *                                             "already_running", "not_running",
 *                                             "cancelled", "failed"
 */
#ifndef HALVO_BRIDGE_HALVO_H
#define HALVO_BRIDGE_HALVO_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define HALVO_EXPORT __attribute__((visibility("default")))
#else
#define HALVO_EXPORT
#endif

/* Marks a function whose returned text must not be dropped: it holds the
 * outcome (a failure too) and is the caller's to give back. Dropping it is a
 * warning in C and C++ alike; in C++ a (void) cast says it is meant. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define HALVO_MUST_USE [[nodiscard]]
#elif defined(__GNUC__) || defined(__clang__)
#define HALVO_MUST_USE __attribute__((warn_unused_result))
#else
#define HALVO_MUST_USE
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Starts supervising the worker at `path`. `arguments` is a JSON list of texts,
 * or "" for none. Returns {} on success. Fails with "already started" while a
 * supervisor runs, and with "already_running" when another process supervises
 * the same worker file. */
HALVO_MUST_USE HALVO_EXPORT char* HalvoStart(const char* path, const char* arguments);

/* Sends the request `name` with `payload` (JSON text; "" is not JSON, pass "{}"
 * or "null" for nothing) and waits for its reply. */
HALVO_MUST_USE HALVO_EXPORT char* HalvoCall(const char* name, const char* payload);

/* HalvoCall with an empty request name. */
HALVO_MUST_USE HALVO_EXPORT char* HalvoRequest(const char* payload);

/* HalvoCall that HalvoCancel(tag) can give up from another thread. Give each
 * call in flight its own tag. */
HALVO_MUST_USE HALVO_EXPORT char* HalvoCallTagged(uint64_t tag, const char* name, const char* payload);

/* Cancels the tagged call in flight; the call then returns code "cancelled".
 * An unknown tag does nothing. */
HALVO_EXPORT void HalvoCancel(uint64_t tag);

/* The payload of the worker's latest state event, or {} before the first and
 * after a run of the worker ended by itself, until the next run's first event.
 * A stop keeps it. */
HALVO_MUST_USE HALVO_EXPORT char* HalvoLatest(void);

/* Waits, without a time limit, until a state event has come since this
 * function last returned, and returns the latest payload: {} when the run
 * that reported it has ended since. Events that came while nobody waited are
 * merged into one return. */
HALVO_MUST_USE HALVO_EXPORT char* HalvoWaitForEvent(void);

/* {"p":"starting"|"running"|"restarting"|"stopped"}. */
HALVO_MUST_USE HALVO_EXPORT char* HalvoState(void);

/* {"p":N}: ends of the worker since its last healthy run. */
HALVO_MUST_USE HALVO_EXPORT char* HalvoRestarts(void);

/* Stops the supervisor (up to 5 s). Does nothing when none runs. */
HALVO_EXPORT void HalvoStop(void);

/* Gives back a text returned by any of the functions above. */
HALVO_EXPORT void HalvoFree(char* text);

#ifdef __cplusplus
}
#endif

#endif
