// The co-processor simulator's Matter node: an On/Off plug-in unit on one
// endpoint. The simulator starts it as a child and bridges it with one JSON
// object per line: commands on standard input, events on standard output.
// The library's own log goes to standard error.
//
// Commands: {"cmd":"set","on":true} {"cmd":"commission"} {"cmd":"reset"}
// Events:   {"event":"ready","manual":"...","qr":"...","fabrics":N,"on":false}
//           {"event":"onoff","on":true} {"event":"fabrics","count":N}
//           {"event":"commissioning","status":"started"|"complete"|"failed"}
//           {"event":"error","message":"..."}
import { Logger, ServerNode } from "@matter/main";
import { OnOffPlugInUnitDevice } from "@matter/main/devices/on-off-plug-in-unit";
import { createInterface } from "node:readline";

Logger.destinations.default.write = text => process.stderr.write(`${text}\n`);

function setting(name, fallback) {
    const value = process.env[name];
    if (value === undefined || value === "") return fallback;
    const number = Number(value);
    if (!Number.isInteger(number)) throw new Error(`${name} must be a whole number`);
    return number;
}

const passcode = setting("PLUMO_MATTER_PASSCODE", 20202021);
const discriminator = setting("PLUMO_MATTER_DISCRIMINATOR", 3840);
const port = setting("PLUMO_MATTER_PORT", 5540);
const initialOn = setting("PLUMO_MATTER_ON", 0) !== 0;

function emit(event) {
    process.stdout.write(`${JSON.stringify(event)}\n`);
}

let node;
let plug;
let quiet = false; // the state set by the board is not reported back to it

function fabricCount() {
    return Object.keys(node.state.commissioning.fabrics).length;
}

async function start() {
    node = await ServerNode.create({
        id: "plumo-copro",
        network: { port },
        commissioning: { passcode, discriminator },
        productDescription: { name: "Plumo", deviceType: OnOffPlugInUnitDevice.deviceType },
        basicInformation: {
            vendorName: "Plumo",
            vendorId: 0xfff1,
            productName: "Plumo status display",
            productId: 0x8000,
            nodeLabel: "Plumo",
            serialNumber: "plumo-sim-0001",
        },
    });
    plug = await node.add(OnOffPlugInUnitDevice, { id: "switch", onOff: { onOff: initialOn } });
    plug.events.onOff.onOff$Changed.on(value => {
        if (!quiet) emit({ event: "onoff", on: value });
    });
    // Every fabric that joins completes a commissioning, the first and later ones.
    node.events.commissioning.fabricsChanged.on((_index, action) => {
        if (action === "added") emit({ event: "commissioning", status: "complete" });
        emit({ event: "fabrics", count: fabricCount() });
    });
    // After a reset of the simulated device the node of the old process may
    // still hold the port for a moment.
    for (let attempt = 1; ; attempt++) {
        try {
            await node.start();
            break;
        } catch (error) {
            if (attempt >= 40 || !`${error}`.includes("in use")) throw error;
            await new Promise(resolve => setTimeout(resolve, 250));
        }
    }
    const codes = node.state.commissioning.pairingCodes;
    emit({
        event: "ready",
        manual: codes.manualPairingCode,
        qr: codes.qrPairingCode,
        fabrics: fabricCount(),
        on: plug.state.onOff.onOff,
    });
}

async function handle(command) {
    switch (command.cmd) {
        case "set":
            quiet = true;
            try {
                await plug.set({ onOff: { onOff: !!command.on } });
            } finally {
                quiet = false;
            }
            break;
        case "commission":
            emit({ event: "commissioning", status: "started" });
            if (node.state.commissioning.commissioned) {
                // Another fabric may join: a basic window with the same codes
                // (closed again after 15 minutes on a commissioned node).
                await node.act(agent => agent.commissioning.enterCommissionableMode());
            }
            break;
        case "reset":
            await node.erase();
            await node.start();
            emit({ event: "fabrics", count: fabricCount() });
            break;
        default:
            emit({ event: "error", message: `unknown command ${command.cmd}` });
    }
}

let queue = Promise.resolve();
createInterface({ input: process.stdin }).on("line", line => {
    let command;
    try {
        command = JSON.parse(line);
    } catch {
        emit({ event: "error", message: "not JSON" });
        return;
    }
    // One at a time, in order.
    queue = queue.then(() => handle(command)).catch(error => emit({ event: "error", message: `${error}` }));
}).on("close", async () => {
    await queue;
    await node?.close();
    process.exit(0);
});

await start();
