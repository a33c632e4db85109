// A stand-in for the 'vscode' module, enough to activate the extension in node and run its
// commands as a user would: the user's answers to its questions come from a list, and what it
// asks, shows and stores is kept for the test to read.
import Module from 'node:module';

const disposable = { dispose() {} };

// The one module object the extension holds from its require; each run() gives it a new user.
const state = { user: null };

function take(kind, question) {
    const { user } = state;
    user.asked.push({ kind, ...question });
    if (user.answers.length === 0) throw new Error(`no answer left for ${kind}: ${JSON.stringify(question)}`);
    return user.answers.shift();
}

function shown(kind) {
    return async (text, ...rest) => {
        const options = rest[0] && typeof rest[0] === 'object' && !Array.isArray(rest[0]) ? rest.shift() : {};
        // A modal message waits for its answer (undefined: Cancel); a notification is only shown.
        if (options.modal) return take(`${kind} dialog`, { text, items: rest });
        state.user.shown.push({ kind, text });
        return undefined;
    };
}

export const vscode = {
    window: {
        // Answers are the text typed (undefined: Escape).
        showInputBox: async (options) => take('input', { title: options.title, prompt: options.prompt }),
        // Answers are the label picked (undefined: Escape).
        showQuickPick: async (items, options) => {
            const label = take('pick', { title: options.title, labels: items.map((i) => i.label) });
            return label === undefined ? undefined : items.find((i) => i.label === label);
        },
        showInformationMessage: shown('information'),
        showWarningMessage: shown('warning'),
        showErrorMessage: shown('error'),
        setStatusBarMessage: (text) => {
            state.user.shown.push({ kind: 'status', text });
            return disposable;
        },
    },
    workspace: {
        get workspaceFolders() {
            return state.user.folders;
        },
        getConfiguration: () => ({ get: (name) => state.user.settings[name] }),
    },
    commands: {
        registerCommand: (id, handler) => {
            state.user.commands.set(id, handler);
            return disposable;
        },
    },
    debug: {
        registerDebugAdapterDescriptorFactory: () => disposable,
        registerDebugConfigurationProvider: () => disposable,
        registerDebugAdapterTrackerFactory: () => disposable,
    },
    ProgressLocation: { Notification: 15 },
};

const load = Module._load;
Module._load = function loadVscode(request, ...rest) {
    return request === 'vscode' ? vscode : load.call(this, request, ...rest);
};

// The extension activated for a user who gives answers in order, with the "nexal" settings given
// and the secrets and global state given (kept in Maps the test reads); run(command) runs a
// command. The extension's own module is loaded once, as VS Code loads it.
export function activated(extension, { answers = [], settings = {}, secrets = new Map(), globals = new Map() } = {}) {
    const user = { answers: [...answers], asked: [], shown: [], settings, folders: undefined, commands: new Map() };
    state.user = user;
    const context = {
        extensionPath: '/nonexistent/extension',
        subscriptions: [],
        secrets: {
            get: async (key) => secrets.get(key),
            store: async (key, value) => { secrets.set(key, value); },
            delete: async (key) => { secrets.delete(key); },
        },
        globalState: {
            get: (key, fallback) => (globals.has(key) ? structuredClone(globals.get(key)) : fallback),
            update: async (key, value) => { globals.set(key, structuredClone(value)); },
        },
    };
    extension.activate(context);
    return {
        user,
        secrets,
        globals,
        async run(command) {
            await user.commands.get(command)();
        },
    };
}
