'use strict';
// The VS Code side of the Nexal debugger: starts nexal-dap for the debugger type "nexal", fills
// the connection token in from the servers the user added, and shows the adapter's notifications.
const fs = require('fs');
const vscode = require('vscode');
const { SETTING_NAMES, adapterCommand, adapterEnvironment } = require('./adapter');
const { resolveLaunch } = require('./launch');
const { notificationOf } = require('./notifications');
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

function showNotification(message) {
    const note = notificationOf(message);
    if (!note) return;
    if (note.kind === 'error') vscode.window.showErrorMessage(note.text);
    else if (note.kind === 'warning') vscode.window.showWarningMessage(note.text);
    else vscode.window.showInformationMessage(note.text);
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
    const type = await ask('The server type', 4, {
        value: String(servers.DEFAULT_TYPE), validateInput: servers.checks.type });
    if (type === undefined) return;
    const build = await ask(`The server build (the adapter knows ${servers.KNOWN_BUILDS.join(', ')})`, 5, {
        value: servers.KNOWN_BUILDS[0], validateInput: servers.checks.build });
    if (build === undefined) return;
    const name = await ask('A name for the server, used as "server" in launch configurations', 6, {
        value: `${address} ${port}`, validateInput: servers.checks.name });
    if (name === undefined) return;

    const server = { address, port: Number(port), tls: security.tls, type: Number(type), build, name: name.trim() };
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
    list.push({ name: server.name, address, port: server.port, tls: server.tls, type: server.type, build });
    await context.globalState.update(SERVER_LIST, list);
    vscode.window.showInformationMessage(
        `Nexal: server "${server.name}" added. Use "server": "${server.name}" in a launch configuration.`);
}

async function removeServer(context) {
    const list = context.globalState.get(SERVER_LIST, []);
    if (list.length === 0) {
        vscode.window.showInformationMessage('Nexal: no server was added.');
        return;
    }
    const pick = await vscode.window.showQuickPick(
        list.map((s) => ({ label: s.name, description: `${s.address}:${s.port}${s.tls ? ' TLS' : ''}` })),
        { title: 'Nexal: Remove Server' });
    if (!pick) return;
    await context.secrets.delete(servers.secretKey(pick.label));
    await context.globalState.update(SERVER_LIST, list.filter((s) => s.name !== pick.label));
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
    );
}

function deactivate() {}

module.exports = { activate, deactivate };
