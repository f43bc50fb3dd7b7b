// The options: the table of their names and long forms, and where each
// puts what it gives.
#include "options.h"

#include <cstring>

#include "odbc.h"
#include "sys.h"
#include "tarn-core.h"
#include "tarn-str.h"

#ifndef QUERIST_URL
#define QUERIST_URL "https://querist.example.org/"
#endif

// Build constants of the banner; the build gives the version, the newest
// entry's of the package's changelog.
static const char kProgramName[] = "QUERIST";
static const char kVersion[] = QUERIST_VERSION;
static const char kBuildKind[] = "Release";

// The environment variable a password may come from when /PASS gives none.
static const char kPasswordVariable[] = "QUERIST_PASSWORD";

// Prints the banner line.
static void Tool_Banner() {
    Core_Print("Kestrova %s version %s (%s)\n", kProgramName, kVersion, kBuildKind);
}

void Tool_Usage() {
    Core_Print("\n");
    Tool_Banner();
    Core_Print("The latest version can always be found at %s\n", QUERIST_URL);
    Core_Print("\nUsage:   QUERIST [options]\n");
    Core_Print("Options: /USER [name]          Username to login as\n");
    Core_Print("         /PASS [password]      Password for username\n");
    Core_Print("         /DB [database]        Name of ODBC connection to use\n");
    Core_Print("         /LOG [filename]       Log results to file\n");
    Core_Print("         /APPEND               Append results to file\n");
    Core_Print("         /SILENT               Do not decode results\n");
    Core_Print("         /COMMAND [cmd]        SQL command to execute\n");
    Core_Print("         /CONNECT [string]     ODBC connection string to use instead of /DB\n");
    Core_Print("         /MULTILINE            Commands end at ; or GO, not at line end\n");
    Core_Print("         /STOPONERROR          Stop at the first failed command\n");
    Core_Print("         /MAXVALUE [bytes]     Buffer of a value shown (320; 0: whole values)\n");
    Core_Print("Without /PASS the password comes from QUERIST_PASSWORD, or is asked for at the terminal\n");
}

int Tool_CheckCommandLine(int length) {
    if (length > kCommandLineSize - 1) {
        Core_Print("The command line is too long (%d characters, at most %d); "
                   "give long commands at the prompt, through standard input\n",
                   length, kCommandLineSize - 1);
        return 0;
    }
    for (int i = 1; i < Sys_ArgCount(); i++) {
        if (Sys_Arg(i)[0] == 0) {
            Core_Print("Argument %d is empty; an empty value cannot be given on the command line\n", i);
            return 0;
        }
    }
    return 1;
}

int Tool_AnswerRequest(const char* commandLine, int fieldCount) {
    static const char* const kHelpForms[] = {"--help", "-h", "-?", "/?"};
    char field[kOptionSize];
    if (fieldCount != 2 || !Core_GetField(commandLine, 1, field, sizeof field)) return 0;
    if (Str_Equal(field, "--version")) {
        Tool_Banner();
        return 1;
    }
    for (const char* form : kHelpForms) {
        if (Str_Equal(field, form)) {
            Tool_Usage();
            return 1;
        }
    }
    return 0;
}

// Options of the command line, in the order they are compared.
enum ToolOption {
    OPT_SILENT, OPT_APPEND, OPT_COMMAND, OPT_USER, OPT_PASS, OPT_DB, OPT_LOG, OPT_CONNECT,
    OPT_MULTILINE, OPT_STOPONERROR, OPT_MAXVALUE, OPT_NONE
};
static const char* const kOptionNames[] = {"Silent", "Append",    "Command",     "User",
                                           "Pass",   "DB",        "Log",         "Connect",
                                           "Multiline", "StopOnError", "MaxValue"};
static_assert(sizeof kOptionNames / sizeof kOptionNames[0] == OPT_NONE, "one name per option");

// The long forms, compared whole and without case.
struct ToolLongForm {
    const char* name;   // the field as typed
    ToolOption option;  // the option it stands for
};
static const ToolLongForm kLongForms[] = {
    {"--connect", OPT_CONNECT}, {"--multiline", OPT_MULTILINE}, {"--stop-on-error", OPT_STOPONERROR},
    {"--max-value", OPT_MAXVALUE}};

// The option a field names: a long form, or a name compared without its
// marker; case is ignored.
static ToolOption Tool_FindOption(const char* field) {
    if (field[0] == 0) return OPT_NONE;
    for (const ToolLongForm& form : kLongForms) {
        if (Str_EqualNoCase(field, form.name)) return form.option;
    }
    for (int k = 0; k < OPT_NONE; k++) {
        if (Str_EqualNoCase(field + 1, kOptionNames[k])) return static_cast<ToolOption>(k);
    }
    return OPT_NONE;
}

// Where an option puts what it gives.
struct OptionTarget {
    char* buffer;  // the field its value is copied into; null for an option without a value
    int size;      // the value's size limit, terminator included
    int* flag;     // what an option without a value sets to 1
};

// Takes the password from the environment when /PASS gave none, and wipes
// the variable's text in any case, so that no copy of it stays behind.
static void Tool_PasswordFromEnvironment(ToolState* state) {
    const char* value = Sys_GetEnv(kPasswordVariable);
    if (value == nullptr) return;
    if (!state->passwordGiven) Str_CopyN(state->password, value, 70);
    state->passwordGiven = 1;
    Sys_WipeEnv(kPasswordVariable);
}

// Refuses the option of field i when the field after it, which would be
// its value, is an option's name written with / or -: the value was
// forgotten. Returns 1 (and prints why) when it is refused.
static int Tool_LacksValue(const char* commandLine, int i, const char* option) {
    char next[kOptionSize];
    int lacks = Core_GetField(commandLine, i + 1, next, sizeof next) &&
                (next[0] == '/' || next[0] == '-') && Tool_FindOption(next) != OPT_NONE;
    if (lacks) Core_Print("The option %s needs a value; %s is an option, not a value\n", option, next);
    Sys_Wipe(next, sizeof next);  // the field may be a password
    return lacks;
}

int Tool_ReadOptions(ToolState* state, const char* commandLine, int fieldCount,
                     char* logPath, int* append) {
    char field[kOptionSize];
    const OptionTarget targets[] = {
        {nullptr, 0, &state->silent},       {nullptr, 0, append},
        {state->command, 4090, nullptr},    {state->user, 70, nullptr},
        {state->password, 70, nullptr},     {state->database, 70, nullptr},
        {logPath, 310, nullptr},            {state->connectString, kCommandLineSize, nullptr},
        {nullptr, 0, &state->multiline},    {nullptr, 0, &state->stopOnError},
        {state->maxValueText, sizeof state->maxValueText, nullptr}};
    int refused = 0;
    int i = 1;
    while (i < fieldCount && !refused) {
        memset(field, 0, sizeof field);
        if (!Core_GetField(commandLine, i, field, sizeof field)) {
            Core_Print("Couldn't get field (%d)\n", i);
            break;
        }
        ToolOption option = Tool_FindOption(field);
        if (option == OPT_NONE) {
            Core_Print("Unknown command [%s]\n", field);
        } else if (targets[option].buffer == nullptr) {
            *targets[option].flag = 1;
        } else if (!(refused = Tool_LacksValue(commandLine, i, field))) {
            Core_GetField(commandLine, i + 1, targets[option].buffer, targets[option].size);
            if (option == OPT_PASS || option == OPT_CONNECT) Sys_WipeArg(i + 1);
            if (option == OPT_PASS) state->passwordGiven = 1;
            if (option == OPT_USER) state->userGiven = 1;
            i++;
        }
        i++;
    }
    Tool_PasswordFromEnvironment(state);
    return !refused;
}

// Refuses a data source name longer than the driver manager takes.
// Returns 1 when it may be used.
static int Tool_CheckDataSourceName(const char* name) {
    if (Str_Length(name) <= kDataSourceLimit) return 1;
    Core_Print("The data source name [%s] is too long: a data source name has at most %d "
               "characters\n", name, kDataSourceLimit);
    return 0;
}

int Tool_ReadMaxValue(ToolState* state) {
    const char* text = state->maxValueText;
    int64_t bytes = 0;
    for (const char* p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9' || bytes * 10 + (*p - '0') > INT32_MAX) {
            Core_Print("The value of /MAXVALUE [%s] is no number of bytes: it is the buffer a value "
                       "is shown from, 0 for whole values\n", text);
            return 0;
        }
        bytes = bytes * 10 + (*p - '0');
    }
    state->maxValue = text[0] == 0 ? kValueSize : static_cast<int32_t>(bytes);
    return 1;
}

int Tool_CheckDataSource(const ToolState* state) {
    if (state->connectString[0] != 0) {
        char name[kCommandLineSize];
        if (state->database[0] != 0) {
            Core_Print("/DB and /CONNECT cannot be given together: /DB names a data source, "
                       "/CONNECT a connection string\n");
            return 0;
        }
        return !Odbc_KeyValue(state->connectString, "DSN", name, sizeof name) ||
               Tool_CheckDataSourceName(name);
    }
    if (state->database[0] == 0) {
        Sys_ErrorWrite("No data source given: /DB names the ODBC data source to log in to\n");
        Tool_Usage();
        return 0;
    }
    return Tool_CheckDataSourceName(state->database);
}
