'use strict';
// Servers added with "Nexal: Add Server…": the adapter makes the connection token (signed with
// the user's own key folder, ~/.durizev) and the extension keeps it in VS Code's secret storage
// under the server's name. Only names and addresses are kept in the clear.
const { spawn } = require('child_process');
const { notStartedText } = require('./adapter');
const { isToken } = require('./launch');

// What the prompts of "Add Server…" offer. The type and the build pick the messages the adapter
// reads values with: a server of type 2 lists variables with its 4GL messages, and evaluates
// with them too when its build is later than 7.00.131227A; any other type uses the classic ones.
const DEFAULT_TYPE = 1;
const TYPE_QUESTION = 'The server type: how the server reads the program\'s values (ask its administrator when unsure)';
const TYPES = [
    { type: 1, description: 'a classic server: values read with the classic messages (the usual)' },
    { type: 2, description: 'a 4GL server: values read with its 4GL messages' },
];
const BUILD_QUESTION = 'The server\'s build, as the adapter knows it: pick the newest not newer than the server\'s own';
const BUILDS = [
    { build: '7.00.170117A', description: 'the build of 17 January 2017: for it and later builds (the usual)' },
    { build: '7.00.131227A', description: 'the build of 27 December 2013: for older builds; a 4GL server then evaluates with the classic messages' },
];
const KNOWN_BUILDS = BUILDS.map((b) => b.build);

function secretKey(name) {
    return `nexal.server:${name}`;
}

// Each check gives the problem with a value, or null when it is fine.
const checks = {
    // A token's server part is ":"-separated: neither the address nor the name may hold one.
    address: (v) => (/^[^\s:]+$/.test(v) ? null : 'A host name or IPv4 address, without blanks or colons.'),
    port: (v) => (/^\d{1,5}$/.test(v) && Number(v) >= 1 && Number(v) <= 65535 ? null : 'A port from 1 to 65535.'),
    type: (v) => (/^-?\d{1,10}$/.test(v) && Math.abs(Number(v)) <= 2147483647 ? null : 'A whole number.'),
    build: (v) => (/^[^\s]+$/.test(v) ? null : 'A build name such as 7.00.170117A.'),
    name: (v) => (v.trim() !== '' && !v.includes(':') ? null : 'A name for the server, without colons.'),
};

// The adapter's command line for a server: { address, port, tls, type, build, name }.
function makeTokenArguments(server) {
    const args = ['--make-token', '--address', server.address, '--port', String(server.port)];
    if (server.tls) args.push('--tls');
    args.push('--type', String(server.type ?? DEFAULT_TYPE));
    if (server.build) args.push('--build', server.build);
    if (server.name) args.push('--name', server.name);
    return args;
}

// Runs the adapter to make the token; resolves with it, or rejects with a message a user can act
// on. Standard input is closed, so an adapter that does not know --make-token ends at once
// instead of waiting for a debugging session.
function runMakeToken(command, args, env, timeoutMs = 30000) {
    return new Promise((resolve, reject) => {
        let child;
        try {
            child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
        } catch (e) {
            reject(new Error(notStartedText(command, e)));
            return;
        }
        let stdout = '';
        let stderr = '';
        child.stdout.on('data', (d) => { stdout += d; });
        child.stderr.on('data', (d) => { stderr += d; });
        let settled = false;
        const settle = (error, token) => {
            if (settled) return;
            settled = true;
            clearTimeout(timer);
            if (error) reject(error);
            else resolve(token);
        };
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            settle(new Error('The adapter did not make the token in time.'));
        }, timeoutMs);
        child.on('error', (e) => settle(new Error(notStartedText(command, e))));
        child.on('close', (code) => {
            const token = stdout.trim();
            // The adapter's own message ("nexal-dap: ..."), not the hint or log lines around it.
            const lines = stderr.trim().split('\n').filter(Boolean);
            const detail = lines.filter((l) => /^[\w.-]+: /.test(l)).pop() || lines.pop();
            if (code === 0 && isToken(token)) {
                settle(null, token);
            } else if (code === 0) {
                settle(new Error('The adapter gave no connection token: it may be too old to make one (--make-token).'));
            } else if (code === 2) {
                settle(new Error(`The adapter refused the server's values${detail ? `: ${detail}` : '.'}`));
            } else {
                settle(new Error(`No connection token could be made${detail ? `: ${detail}` : '.'}`));
            }
        });
    });
}

// Where a server is, as every text of the extension names it.
function describe(server) {
    return `${server.address}:${server.port}${server.tls ? ' (TLS)' : ''}`;
}

// The button that replaces a server added before under the same name.
const REPLACE = 'Replace';

// Whether a server may be added under name to the list kept: a name not taken goes on at once;
// for a taken one ask(question, REPLACE) puts the question, and only REPLACE goes on (the server
// there and its token would be lost without a word otherwise).
async function mayReplace(list, name, ask) {
    const there = list.find((s) => s.name === name);
    if (!there) return true;
    const answer = await ask(`Nexal: a server named "${name}" was added before, at ${describe(there)}. ` +
        'Replace it and its connection token?', REPLACE);
    return answer === REPLACE;
}

module.exports = {
    BUILDS, BUILD_QUESTION, DEFAULT_TYPE, KNOWN_BUILDS, REPLACE, TYPES, TYPE_QUESTION, checks, describe,
    makeTokenArguments, mayReplace, runMakeToken, secretKey,
};
