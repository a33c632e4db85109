/*
 * Maps a connection failure code to a fixed message in English, Spanish or Portuguese, and builds
 * the exception that carries it. Lookup is a linear scan of a constant table, with a shared
 * fallback row for codes it lacks. The exception constructor narrows the code to a signed byte,
 * picks the text for the current interface language from that narrowed code, and logs one warning
 * line.
 */
#include "lib_comm/connerror.h"

#include "lib_base/logmsg.h"
#include "platform/threads.h"
#include "platform/ui_language.h"

namespace {

// One row per code. The texts are string literals that live for the whole program, so the
// exception keeps the returned pointer without copying it.
struct Texts {
    int code;
    const char* english;
    const char* spanish;
    const char* portuguese;
};

// Code page 1252 bytes. The Spanish text of code 3 is spelled as the server's clients know it.
constexpr Texts kTexts[] = {
    {2, "Communication error: Server disabled", "Error de comunicacion: Servidor desactivado",
     "Erro de comunicacao: Servidor desabilitado"},
    {3, "Communication error: Incompatible versions", "Error de comunicacion: Vesion incompatible",
     "Erro de comunicacao: Incompatibilidade de versao"},
    {4, "Communication error: No answer from client",
     "Error de comunicacion: No hay respuesta del client",
     "Erro de comunicacao: Sem resposta do client"},
    {5, "Communication error: Windows 95/98 does not support PIPE on server",
     "Error de comunicacion: Windows 95/98 no admite PIPE en el servidor",
     "Erro de comunicacao: Windows 95/98 nao suporta PIPE no servidor"},
    {6, "Communication error: Invalid protocol", "Error de comunicacion: Protocolo invalido",
     "Erro de comunicacao: Protocolo invalido"},
    {7, "Communication error: Unsupported operating system",
     "Error de comunicacion: El sistema operativo no est\xe1 soportado",
     "Erro de comunicacao: Sistema operacional nao suportado"},
    {8, "Communication error: Sync error", "Error de comunicacion: Error de sincronizacion",
     "Erro de comunicacao: Erro de sincronismo"},
    {9, "Communication error: Memory protocol not supported anymore",
     "Error de comunicacion: Protocolo de memoria ya no es compatible",
     "Erro de comunicacao: Protocolo de mem\xf3ria n\xe3o mais suportado"},
    {10, "Communication error: Error connecting", "Error de comunicacion: Error al conectar",
     "Erro de comunicacao: Erro ao se conectar"},
    {11, "Communication error: Attempt to communicate in a program running as job.",
     "Error de comunicacion: Intento de ejecutar el programa de comunicaci\xf3n como un job.",
     "Erro de comunicacao: Tentativa de comunicacao em programa rodando como job."},
    {12, "Communication error: Connection lost or disabled by the Administrator.",
     "Error de comunicacion: P\xe9rdida de la conexi\xf3n o desactivada por el administrador.",
     "Erro de comunicacao: Perda da conexao ou desabilitada pelo Administrador."},
    {15, "Communication error: Remote File System doesn't support compilation/debug.",
     "Error de comunicacion: Remote File System no soporta compilacion / depuracion.",
     "Erro de comunicacao: Remote File System nao suporta compilacao / depuracao."},
    {16, "Disconnection by inactivity", "Desconexi\xf3n por inactividad",
     "Desconexao por inatividade"},
    {17,
     "Communication error: Valdane Server didn't return valid data within the minimum wait time "
     "(TIMEOUT).",
     "Error de comunicacion: Valdane Server no devolvio datos v\xe1lidos en el retardo m\xednimo "
     "(TIMEOUT).",
     "Erro de comunicacao: Valdane Server n\xe3o retornou dados v\xe1lidos no tempo minimo de "
     "espera (TIMEOUT)."},
    {18, "Interrupted by the administrator", "Interrumpido por admin",
     "Interrompida pelo administrador"},
    {19, "Forced server disconnection", "Desconexi\xf3n forzada del servidor",
     "Desconexao for\xe7"
     "ada pelo servidor"},
};

// The fallback row for any code with no row in the table. Its code of -1 is never compared,
// because the lookup starts from this row rather than searching for it.
constexpr Texts kUndefined = {-1, "Communication error: Undefined",
                              "Error de comunicacion: Indefinido",
                              "Erro de comunicacao: Indefinido"};

} // namespace

const char* ConnErrorText(int code, std::uint8_t language) {
    const Texts* texts = &kUndefined;
    // The scan does not stop at a match, so a duplicated code would take its last row. Code 13,
    // for example, matches no row and keeps the fallback.
    for (const Texts& t : kTexts) {
        if (t.code == code) texts = &t;
    }
    if (language == platform::kLanguageSpanish) return texts->spanish;
    if (language == platform::kLanguagePortuguese) return texts->portuguese;
    // Any language id other than Spanish or Portuguese, an unknown one included, gets English.
    return texts->english;
}

tConnnErrorException::tConnnErrorException(int code, const char* file, int line)
    : text(nullptr), code(static_cast<std::int8_t>(code)), file(file), line(line) {
    text = ConnErrorText(this->code, platform::UserInterfaceLanguage());
    // With thread 12, code 8 and the message manager's source, this logs "[THROW][Thread 12]
    // tConnnErrorException (8:Communication error: Sync error) on lib_comm/msgmanager:<line>". A
    // null file prints as NULL.
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_WARN, -1, nullptr, nullptr, nullptr,
           "%s %u] %s (%i:%s) %s %s:%i\n", "[THROW][Thread", platform::CurrentThreadId(),
           "tConnnErrorException", this->code, text, "on", file ? file : "NULL", line);
}
