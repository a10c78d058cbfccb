/*
 * A tiny C host of the Velmar plug-in, built the way an integrator builds one:
 * against the installed <velmar/plugin.h>, through the CMake package or
 * pkg-config (on Windows, against the header of the zip).
 *
 *   tiny_host [DATA_DIRECTORY] < requests.jsonl > responses.jsonl
 *
 * Checks the interface version and the identity record, prepares the plug-in
 * with DATA_DIRECTORY (default: VELMAR_DEMO_DATA_DIR, given at build time),
 * reads the whole schema, then groups each non-blank request line and writes
 * its response on a line of its own. Responses start in a buffer of the
 * smallest size the plug-in accepts and grow by the header's counting rule,
 * so long responses take that path. Exits with 1, saying why, on any failure.
 *
 * On Linux the plug-in is linked; on Windows it is loaded with LoadLibrary
 * ("Velmar_2324.dll": beside the program, or in the current directory) and
 * the exports are resolved into the header's pointer types.
 */
#include <velmar/plugin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#endif

typedef struct Exports {
    VelmarIntegerFunction getVersion;
    VelmarInfoFunction info;
    VelmarPrepareFunction prepare;
    VelmarGetSchemaFunction getSchema;
    VelmarProcessFunction process;
} Exports;

static int fail(const char* what) {
    fprintf(stderr, "tiny_host: %s\n", what);
    return 1;
}

#ifdef _WIN32
/* Requests and responses pass byte for byte, not through text mode's CR LF. */
static void useBinaryStreams(void) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

/* GetProcAddress returns a generic function pointer; each is converted to its
   export's type through a pointer to a function without parameters. */
typedef void (*AnyFunction)(void);

static int resolveExports(Exports* exports) {
    HMODULE module = LoadLibraryA("Velmar_2324.dll");
    if (module == NULL) return 0;
    exports->getVersion = (VelmarIntegerFunction)(AnyFunction)GetProcAddress(module, "GetVersion");
    exports->info = (VelmarInfoFunction)(AnyFunction)GetProcAddress(module, "Info");
    exports->prepare = (VelmarPrepareFunction)(AnyFunction)GetProcAddress(module, "CS_Prepare");
    exports->getSchema = (VelmarGetSchemaFunction)(AnyFunction)GetProcAddress(module, "CS_GetSchema");
    exports->process = (VelmarProcessFunction)(AnyFunction)GetProcAddress(module, "CS_Process");
    return exports->getVersion && exports->info && exports->prepare && exports->getSchema && exports->process;
}
#else
/* The linked exports, through the same pointer types: a type that differed
   from the declaration would not compile here. */
static int resolveExports(Exports* exports) {
    exports->getVersion = GetVersion;
    exports->info = Info;
    exports->prepare = CS_Prepare;
    exports->getSchema = CS_GetSchema;
    exports->process = CS_Process;
    return 1;
}

static void useBinaryStreams(void) {}
#endif

/* Reads one line of any length without its line end into *line (grown as
   needed); 0 at the end of the input. */
static int readLine(char** line, size_t* capacity) {
    size_t length = 0;
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
        if (length + 1 >= *capacity) {
            size_t grown = *capacity ? *capacity * 2 : 4096;
            char* bigger = (char*)realloc(*line, grown);
            if (bigger == NULL) return 0;
            *line = bigger;
            *capacity = grown;
        }
        (*line)[length++] = (char)c;
    }
    if (c == EOF && length == 0) return 0;
    if (length > 0 && (*line)[length - 1] == '\r') --length;
    (*line)[length] = '\0';
    return 1;
}

static int isBlank(const char* text) {
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t') return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
    Exports exports;
    PluginInfo info;
    const char* dataDirectory = NULL;
#ifdef VELMAR_DEMO_DATA_DIR
    dataDirectory = VELMAR_DEMO_DATA_DIR;
#endif
    useBinaryStreams();
    if (argc > 2) return fail("usage: tiny_host [DATA_DIRECTORY] < requests > responses");
    if (argc == 2) dataDirectory = argv[1];
    if (dataDirectory == NULL) return fail("no data directory given, and none was built in");
    if (!resolveExports(&exports)) return fail("cannot load the plug-in or resolve its exports");

    if (exports.getVersion() != VELMAR_INTERFACE_VERSION) return fail("the plug-in speaks another interface version");
    memset(&info, 0, sizeof info);
    exports.info(&info);
    if (info.name == NULL || info.pluginType == NULL || info.protocolFormat == NULL || info.description == NULL) {
        return fail("Info left a field of the identity record empty");
    }
    fprintf(stderr, "tiny_host: %s %d.%d (%s, %s), interface %d\n", info.name, (int)info.versionMajor,
            (int)info.versionMinor, info.pluginType, info.protocolFormat, (int)VELMAR_INTERFACE_VERSION);

    if (!exports.prepare(dataDirectory)) return fail("CS_Prepare failed");

    {
        /* Asked with no buffer, the plug-in tells the schema's length. */
        uint32_t length = exports.getSchema(NULL, 0);
        char* schema = (char*)malloc((size_t)length + 1);
        if (length == 0 || schema == NULL) return fail("no schema length");
        if (exports.getSchema(schema, length + 1) != length + 1 || strlen(schema) != length) {
            return fail("the schema did not fit the length the plug-in gave");
        }
        fprintf(stderr, "tiny_host: schema of %lu bytes\n", (unsigned long)length);
        free(schema);
    }

    {
        char* line = NULL;
        size_t lineCapacity = 0;
        uint32_t size = VELMAR_MINIMUM_RESPONSE_SIZE;
        char* response = (char*)malloc(size);
        unsigned long requests = 0;
        if (response == NULL) return fail("out of memory");
        while (readLine(&line, &lineCapacity)) {
            uint32_t result;
            if (isBlank(line)) continue;
            while ((result = exports.process(0, line, response, size)) >= size) {
                /* Possibly cut: a buffer of result + 2 bytes makes the answer certain. */
                char* bigger = (char*)realloc(response, (size_t)result + 2);
                if (bigger == NULL) return fail("out of memory");
                response = bigger;
                size = result + 2;
            }
            if (result == 0) return fail("CS_Process wrote no response");
            fwrite(response, 1, result - 1, stdout);
            putchar('\n');
            ++requests;
        }
        free(line);
        free(response);
        fprintf(stderr, "tiny_host: %lu requests grouped\n", requests);
    }
    return fflush(stdout) == 0 ? 0 : fail("cannot write the responses");
}
