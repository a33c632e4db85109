'use strict';
// The VS Code side of the Nexal debugger: starts nexal-dap for the debugger type "nexal", fills
// the connection token in from the servers the user added, shows the adapter's notifications and
// imports recorded runs.
const fs = require('fs');
const path = require('path');
const vscode = require('vscode');
const { SETTING_NAMES, adapterCommand, adapterEnvironment } = require('./adapter');
const recorded = require('./import');
const { resolveLaunch } = require('./launch');
const notifications = require('./notifications');
const servers = require('./servers');

const TYPE = 'nexal';
const SERVER_LIST = 'nexal.servers';

function settingsFor(folder) {
    const section = vscode.workspace.getConfiguration('nexal', folder ? folder.uri : undefined);
    return Object.fromEntries(SETTING_NAMES.map((n) => [n, section.get(n)]));
}

function folderOf(session) {
    return session.workspaceFolder || (vscode.workspace.workspaceFolders || [])[0];
}

class AdapterFactory {
    constructor(context) {
        this.context = context;
    }

    createDebugAdapterDescriptor(session) {
        const folder = folderOf(session);
        const folderPath = folder ? folder.uri.fsPath : undefined;
        const settings = settingsFor(folder);
        const { command, args } = adapterCommand(settings, this.context.extensionPath, folderPath);
        try {
            fs.accessSync(command, fs.constants.X_OK);
        } catch {
            throw new Error(`The Nexal debug adapter ${command} is missing or not executable (setting nexal.adapterPath).`);
        }
        // The replay map (.orxreplay) is looked up in the folder the adapter runs in.
        const options = { env: adapterEnvironment(settings, folderPath) };
        if (folderPath) options.cwd = folderPath;
        return new vscode.DebugAdapterExecutable(command, args, options);
    }
}

class ConfigurationProvider {
    constructor(context) {
        this.context = context;
    }

    resolveDebugConfiguration(folder, config) {
        // F5 without a launch.json: let VS Code offer to create one.
        if (!config.type && !config.request && !config.name) return null;
        return config;
    }

    async resolveDebugConfigurationWithSubstitutedVariables(folder, config) {
        const result = await resolveLaunch(config, (name) => this.context.secrets.get(servers.secretKey(name)));
        if (result.error) {
            vscode.window.showErrorMessage(result.error);
            return undefined;
        }
        return result.config;
    }
}

const STATUS_ICONS = { error: '$(error)', warning: '$(warning)', information: '$(info)' };

function showNotification(message) {
    const policy = vscode.workspace.getConfiguration('nexal').get(notifications.SETTING);
    const note = notifications.notificationOf(message, policy);
    if (!note) return;
    if (note.place === 'status') {
        vscode.window.setStatusBarMessage(`${STATUS_ICONS[note.kind]} ${note.text}`, notifications.STATUS_MS);
    } else if (note.kind === 'error') {
        vscode.window.showErrorMessage(note.text);
    } else if (note.kind === 'warning') {
        vscode.window.showWarningMessage(note.text);
    } else {
        vscode.window.showInformationMessage(note.text);
    }
}

async function ask(title, step, options) {
    return vscode.window.showInputBox({
        title: `Nexal: Add Server (${step}/6)`,
        prompt: title,
        ignoreFocusOut: true,
        ...options,
    });
}

async function addServer(context) {
    const address = await ask('The server\'s host name or IP address', 1, {
        placeHolder: 'valdane.example.com', validateInput: servers.checks.address });
    if (address === undefined) return;
    const port = await ask('The server\'s port', 2, { validateInput: servers.checks.port });
    if (port === undefined) return;
    const security = await vscode.window.showQuickPick(
        [{ label: 'Plain TCP', tls: false }, { label: 'TLS', tls: true }],
        { title: 'Nexal: Add Server (3/6)', placeHolder: 'How the server is reached', ignoreFocusOut: true });
    if (!security) return;
    const type = await pickType();
    if (type === undefined) return;
    const build = await vscode.window.showQuickPick(
        servers.BUILDS.map((b) => ({ label: b.build, description: b.description })),
        { title: 'Nexal: Add Server (5/6)', placeHolder: servers.BUILD_QUESTION, ignoreFocusOut: true });
    if (!build) return;
    const name = await ask('A name for the server, used as "server" in launch configurations', 6, {
        value: `${address} ${port}`, validateInput: servers.checks.name });
    if (name === undefined) return;

    const server = { address, port: Number(port), tls: security.tls, type, build: build.label, name: name.trim() };
    // Asked before the token is made: Cancel leaves the server there as it was.
    const replace = await servers.mayReplace(context.globalState.get(SERVER_LIST, []), server.name,
        (question, button) => vscode.window.showWarningMessage(question, { modal: true }, button));
    if (!replace) return;
    const folder = (vscode.workspace.workspaceFolders || [])[0];
    const folderPath = folder ? folder.uri.fsPath : undefined;
    const settings = settingsFor(folder);
    const { command } = adapterCommand(settings, context.extensionPath, folderPath);
    let token;
    try {
        token = await servers.runMakeToken(command, servers.makeTokenArguments(server),
            { ...process.env, ...adapterEnvironment(settings, folderPath) });
    } catch (e) {
        vscode.window.showErrorMessage(`Nexal: the server was not added. ${e.message}`);
        return;
    }
    await context.secrets.store(servers.secretKey(server.name), token);
    const list = context.globalState.get(SERVER_LIST, []).filter((s) => s.name !== server.name);
    list.push({ name: server.name, address, port: server.port, tls: server.tls, type: server.type, build: server.build });
    await context.globalState.update(SERVER_LIST, list);
    vscode.window.showInformationMessage(
        `Nexal: server "${server.name}" added. Use "server": "${server.name}" in a launch configuration.`);
}

// The server type from the ones the adapter knows, or another number.
async function pickType() {
    const other = { label: 'Another type…', description: 'a number the server\'s administrator gave' };
    const pick = await vscode.window.showQuickPick(
        [...servers.TYPES.map((t) => ({ label: String(t.type), description: t.description, type: t.type })), other],
        { title: 'Nexal: Add Server (4/6)', placeHolder: servers.TYPE_QUESTION, ignoreFocusOut: true });
    if (!pick) return undefined;
    if (pick !== other) return pick.type;
    const typed = await ask(servers.TYPE_QUESTION, 4, { validateInput: servers.checks.type });
    return typed === undefined ? undefined : Number(typed);
}

async function removeServer(context) {
    const list = context.globalState.get(SERVER_LIST, []);
    if (list.length === 0) {
        vscode.window.showInformationMessage('Nexal: no server was added.');
        return;
    }
    const pick = await vscode.window.showQuickPick(
        list.map((s) => ({ label: s.name, description: servers.describe(s) })),
        { title: 'Nexal: Remove Server' });
    if (!pick) return;
    await context.secrets.delete(servers.secretKey(pick.label));
    await context.globalState.update(SERVER_LIST, list.filter((s) => s.name !== pick.label));
}

// The workspace folder an archive is imported for: the one that holds it, else the first. The
// import notes the archive in that folder's .orxreplay, where the replay's adapter looks.
function folderFor(uri) {
    return vscode.workspace.getWorkspaceFolder(uri) || (vscode.workspace.workspaceFolders || [])[0];
}

// What failed imports printed, for their "Show Output" (made at the first failure).
let importOutput;

function showImportOutput(context, name, result) {
    if (!importOutput) {
        importOutput = vscode.window.createOutputChannel('Nexal Import');
        context.subscriptions.push(importOutput);
    }
    importOutput.appendLine(`--- ${new Date().toLocaleString('en')}: the import of ${name}`);
    for (const line of result.output || []) importOutput.appendLine(line);
    return importOutput;
}

// One run of the import under a cancellable progress notification. VS Code takes that
// notification away at the cancel; while the import stops and removes what it made, another
// one says so.
function importWithProgress(command, args, options, name) {
    return vscode.window.withProgress({
        location: vscode.ProgressLocation.Notification,
        title: `Nexal: importing ${name}`,
        cancellable: true,
    }, (progress, cancellation) => {
        let reached = 0;
        const messages = { extract: 'extracting the archive', count: 'counting the log\'s lines', index: 'indexing' };
        const run = recorded.runImport(command, args, {
            ...options,
            cancellation,
            onProgress: (p) => {
                const percent = recorded.percentOf(p);
                const message = p.step === 'read'
                    ? `${p.done.toLocaleString('en')} of ${p.total.toLocaleString('en')} log lines` : messages[p.step];
                progress.report({ message, increment: Math.max(0, percent - reached) });
                reached = Math.max(reached, percent);
            },
        });
        cancellation.onCancellationRequested(() => vscode.window.withProgress({
            location: vscode.ProgressLocation.Notification,
            title: `Nexal: cancelling the import of ${name}…`,
        }, () => run));
        return run;
    });
}

async function importRecordedRun(context) {
    const folders = vscode.workspace.workspaceFolders || [];
    if (folders.length === 0) {
        vscode.window.showErrorMessage('Nexal: open the folder you debug in first: the import notes the run there, ' +
            'where the replay looks for it.');
        return;
    }
    const picked = await vscode.window.showOpenDialog({
        title: 'Nexal: Import Recorded Run',
        openLabel: 'Import',
        canSelectMany: false,
        defaultUri: folders[0].uri,
        filters: { 'Recorded runs': recorded.ARCHIVE_EXTENSIONS, 'All files': ['*'] },
    });
    if (!picked || picked.length === 0) return;
    const archive = picked[0].fsPath;
    const name = path.basename(archive);
    const folder = folderFor(picked[0]);
    const settings = settingsFor(folder);
    const { command } = adapterCommand(settings, context.extensionPath, folder.uri.fsPath);
    const options = { cwd: folder.uri.fsPath, env: { ...process.env, ...adapterEnvironment(settings, folder.uri.fsPath) } };

    let result = await importWithProgress(command, recorded.importArguments(archive), options, name);
    for (let attempt = 0; result.outcome === 'password'; attempt++) {
        const password = await vscode.window.showInputBox({
            title: `Nexal: Import Recorded Run: ${name}`,
            prompt: attempt === 0
                ? `${name} needs its password (the text it was made with, as --password takes it)`
                : `That password does not open ${name}: its password`,
            password: true,
            ignoreFocusOut: true,
        });
        if (password === undefined) return;
        const file = recorded.writePasswordFile(password);
        try {
            result = await importWithProgress(command, recorded.importArguments(archive, file.file), options, name);
        } finally {
            file.dispose();
        }
    }
    if (result.outcome === 'cancelled' && result.killed) {
        vscode.window.showWarningMessage(`Nexal: the import of ${name} did not stop in time and was ended; ` +
            'what it left beside the archive and in the temporary folder goes with the next import of it here.');
        return;
    }
    if (result.outcome === 'cancelled') {
        vscode.window.setStatusBarMessage(`$(info) Nexal: the import of ${name} was cancelled; nothing of it was kept.`,
            notifications.STATUS_MS);
        return;
    }
    if (result.outcome !== 'imported') {
        const output = showImportOutput(context, name, result);
        const show = 'Show Output';
        if (await vscode.window.showErrorMessage(`Nexal: ${recorded.failureText(name, result)}`, show) === show) {
            output.show(true);
        }
        return;
    }
    const start = 'Start Replay';
    const answer = await vscode.window.showInformationMessage(`Nexal: ${recorded.importedText(name, result.summary)}`, start);
    if (answer === start) {
        await vscode.debug.startDebugging(folder, recorded.replayConfiguration(archive, folder.uri.fsPath));
    }
}

function activate(context) {
    context.subscriptions.push(
        vscode.debug.registerDebugAdapterDescriptorFactory(TYPE, new AdapterFactory(context)),
        vscode.debug.registerDebugConfigurationProvider(TYPE, new ConfigurationProvider(context)),
        vscode.debug.registerDebugAdapterTrackerFactory(TYPE, {
            createDebugAdapterTracker: () => ({ onDidSendMessage: showNotification }),
        }),
        vscode.commands.registerCommand('nexal.addServer', () => addServer(context)),
        vscode.commands.registerCommand('nexal.removeServer', () => removeServer(context)),
        vscode.commands.registerCommand('nexal.importRecordedRun', () => importRecordedRun(context)),
    );
}

function deactivate() {}

module.exports = { activate, deactivate };
