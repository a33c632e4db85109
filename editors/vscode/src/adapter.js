'use strict';
// How the adapter is started: which program, with which command line and environment. The
// adapter reads its settings from environment variables; the extension's settings name them per
// workspace.
const path = require('path');

// The adapter inside the extension, beside the shared libraries it was packaged with.
function bundledAdapter(extensionPath) {
    return path.join(extensionPath, 'adapter', 'nexal-dap');
}

function nonEmpty(value) {
    return typeof value === 'string' && value.trim() !== '';
}

// A relative path is taken from the workspace folder (or left as it is without one).
function fromFolder(file, folder) {
    const trimmed = file.trim();
    return folder && !path.isAbsolute(trimmed) ? path.join(folder, trimmed) : trimmed;
}

// The settings of the "nexal" section that the adapter's start reads.
const SETTING_NAMES = ['adapterPath', 'logFile', 'tlsCaFile', 'tlsVerify', 'osCode', 'drives', 'devices',
    'certStore', 'systemKeyFile', 'serverFiles'];

// settings: the "nexal" section's values; folder: the workspace folder's path, if any.
function adapterCommand(settings, extensionPath, folder) {
    const command = nonEmpty(settings.adapterPath)
        ? fromFolder(settings.adapterPath, folder)
        : bundledAdapter(extensionPath);
    const args = nonEmpty(settings.logFile) ? [`--log-file=${fromFolder(settings.logFile, folder)}`] : [];
    return { command, args };
}

// The variables the settings stand for; only those set are given, so that the adapter's own
// defaults hold for the rest.
function adapterEnvironment(settings, folder) {
    const env = {};
    if (nonEmpty(settings.tlsCaFile)) env.NEXAL_TLS_CA_FILE = fromFolder(settings.tlsCaFile, folder);
    if (settings.tlsVerify === false) env.NEXAL_TLS_VERIFY = '0';
    if (settings.serverFiles === false) env.NEXAL_SERVER_FILES = 'off';
    if (Number.isInteger(settings.osCode) && settings.osCode >= 0 && settings.osCode <= 255) {
        env.NEXAL_OS_CODE = String(settings.osCode);
    }
    if (nonEmpty(settings.certStore)) env.NEXAL_CERT_STORE = fromFolder(settings.certStore, folder);
    if (nonEmpty(settings.systemKeyFile)) env.NEXAL_SYSTEM_KEY_FILE = settings.systemKeyFile.trim();
    for (const [letter, dir] of Object.entries(settings.drives || {})) {
        if (/^[A-Za-z]$/.test(letter) && nonEmpty(dir)) env[`NEXAL_DRIVE_${letter.toUpperCase()}`] = dir;
    }
    for (const [port, node] of Object.entries(settings.devices || {})) {
        if (/^(LPT|COM)[1-6]$/i.test(port) && nonEmpty(node)) env[`NEXAL_DEVICE_${port.toUpperCase()}`] = node;
    }
    return env;
}

// What the user is told when the system refused to start the adapter (not found, not executable).
function notStartedText(command, error) {
    return `The adapter ${command} could not be started: ${error.message}`;
}

module.exports = { SETTING_NAMES, adapterCommand, adapterEnvironment, bundledAdapter, notStartedText };
