'use strict';
// What a launch configuration becomes before the adapter starts: the connection token taken from
// the configuration or from a server added with "Nexal: Add Server…", and checked for its shape,
// so that a missing or unreadable token is reported by the editor instead of by a failed launch.

// Attributes this extension reads itself; the adapter never sees them.
const EXTENSION_ATTRIBUTES = ['server'];

// serverInfo ":" loginInfo "|" extraInfo "." signature, each part Base64.
const TOKEN_SHAPE = /^[A-Za-z0-9+/]+=*:[A-Za-z0-9+/]*=*\|[A-Za-z0-9+/]*=*\.[A-Za-z0-9+/]+=*$/;

function isToken(text) {
    return typeof text === 'string' && TOKEN_SHAPE.test(text);
}

function text(value) {
    return typeof value === 'string' ? value.trim() : '';
}

// The configuration the adapter gets, or the reason there is none. readSecret(name) gives the
// token stored for a server name (undefined when there is none; it may reject).
async function resolveLaunch(config, readSecret) {
    const out = { ...config };
    const server = text(out.server);
    for (const key of EXTENSION_ATTRIBUTES) delete out[key];

    // A replay needs neither server nor token.
    if (text(out.ORXReplayFile)) return { config: out };

    let token = text(out.token);
    if (!token && server) {
        let stored;
        try {
            stored = await readSecret(server);
        } catch (e) {
            return { error: `The connection token of the server "${server}" could not be read: ${e.message || e}` };
        }
        if (!stored) {
            return {
                error: `No server "${server}" was added: run "Nexal: Add Server…" to add it, or give the token in "token".`,
            };
        }
        token = text(stored);
        if (!isToken(token)) {
            return { error: `The connection token stored for the server "${server}" is not a connection token: add the server again.` };
        }
    } else if (!token) {
        return {
            error: 'The launch configuration has no connection token: name a server added with "Nexal: Add Server…" in "server", or give the token in "token".',
        };
    } else if (!isToken(token)) {
        return { error: 'The "token" of the launch configuration is not a connection token.' };
    }
    out.token = token;
    return { config: out };
}

module.exports = { EXTENSION_ATTRIBUTES, isToken, resolveLaunch };
