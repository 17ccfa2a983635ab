/* A host application in C: one call of a plugin's method through a pool of runners started ahead
 * of time, its fetches answered from a table, within a time limit, and the outcome printed.
 *
 *   host-c PLUGIN.js        (the sample plugin: examples/forecast.js) */

#include <zov/zov.h>

#include <jansson.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What the host answers, by URL (each reply one line of JSON): here a table, in a real host the
 * network. */
static const struct {
    const char* url;
    const char* reply;
} replies[] = {
    {"https://weather.example.com/v1/forecast?city=Berlin",
     "{\"status\": 200, \"body\": {\"city\": \"Berlin\", \"days\": ["
     "{\"date\": \"2026-12-10\", \"sky\": \"overcast\", \"low\": -1, \"high\": 3},"
     "{\"date\": \"2026-12-11\", \"sky\": \"sunny\", \"low\": -3, \"high\": 4}]}}"},
};

/* Answers one fetch of the plugin; the library copies the reply. */
static zov_fetch_answer fetch(void* userData, const char* request, size_t requestSize,
                              zov_fetch_reply* reply) {
    (void)userData;
    json_t* parsed = json_loadb(request, requestSize, 0, NULL);
    const char* url = json_string_value(json_object_get(parsed, "url"));
    const char* answer = "{\"error\": \"not found\"}";
    for (size_t i = 0; url && i < sizeof replies / sizeof replies[0]; ++i)
        if (strcmp(url, replies[i].url) == 0)
            answer = replies[i].reply;
    const zov_status status = zov_fetch_reply_set(reply, answer, ZOV_NUL_TERMINATED);
    json_decref(parsed);
    return status == ZOV_OK ? ZOV_FETCH_REPLY : ZOV_FETCH_FAIL;
}

/* The whole file, which may hold any bytes, and its size; NULL when it cannot be read. */
static char* readFile(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (!file)
        return NULL;
    char* text = NULL;
    size_t capacity = 0;
    *size = 0;
    for (;;) {
        if (*size == capacity) {
            capacity = capacity ? 2 * capacity : 1 << 16;
            char* grown = realloc(text, capacity);
            if (!grown) {
                free(text);
                fclose(file);
                return NULL;
            }
            text = grown;
        }
        const size_t got = fread(text + *size, 1, capacity - *size, file);
        if (got == 0)
            break;
        *size += got;
    }
    if (ferror(file)) {
        free(text);
        text = NULL;
    }
    fclose(file);
    return text;
}

int main(int argc, char* argv[]) {
    size_t size = 0;
    char* plugin = argc == 2 ? readFile(argv[1], &size) : NULL;
    if (!plugin) {
        fprintf(stderr, "usage: host-c PLUGIN.js (a plugin file that can be read)\n");
        return 2;
    }

    zov_options* options = zov_options_new();
    zov_options_set_fetch_handler(options, fetch, NULL);
    zov_options_set_time_limit_ms(options, 10000);

    int status = 2;
    zov_pool* pool = NULL;
    zov_outcome* outcome = NULL;
    if (zov_pool_new(NULL, &pool) != ZOV_OK ||
        zov_pool_call(pool, options, plugin, size, "summary", ZOV_NUL_TERMINATED,
                      "{\"city\": \"Berlin\"}", ZOV_NUL_TERMINATED, &outcome) != ZOV_OK) {
        fprintf(stderr, "host: %s\n", zov_last_error()); /* no runner could be started */
    } else if (zov_outcome_kind(outcome) == ZOV_RESULT) {
        puts(zov_outcome_result(outcome, NULL));
        status = 0;
    } else {
        fprintf(stderr, "error: %s\n", zov_outcome_message(outcome, NULL));
        for (size_t i = 0; i < zov_outcome_state_count(outcome); ++i)
            fprintf(stderr, "  %s: %s\n", zov_outcome_state_key(outcome, i, NULL),
                    zov_outcome_state_value(outcome, i, NULL));
        status = 1;
    }
    zov_outcome_free(outcome);
    zov_pool_free(pool);
    zov_options_free(options);
    free(plugin);
    return status;
}
