// A Matter controller for tests and for trying the simulated device by hand.
// One JSON object per line: commands on standard input, answers and events on
// standard output; the library's log goes to standard error.
//
// Commands: {"cmd":"commission","code":"34970112332"} {"cmd":"read"}
//           {"cmd":"set","on":true} {"cmd":"toggle"}
// Answers:  {"event":"commissioned"} {"event":"state","on":bool} {"event":"done"}
//           {"event":"error","message":"..."}
// Events:   {"event":"onoff","on":bool} (the plug changed, seen by subscription)
import { ControllerBehavior, Logger, ServerNode } from "@matter/main";
import { OnOffClient } from "@matter/main/behaviors/on-off";
import { createInterface } from "node:readline";

Logger.destinations.default.write = text => process.stderr.write(`${text}\n`);

function emit(event) {
    process.stdout.write(`${JSON.stringify(event)}\n`);
}

const controller = await ServerNode.create(ServerNode.RootEndpoint.with(ControllerBehavior), {
    id: "plumo-test-controller",
    network: { port: 0 },
    controller: { adminFabricLabel: "plumo-test" },
});
await controller.start();

let plug;

function switchOf(peer) {
    for (const endpoint of peer.endpoints) {
        if (endpoint.number !== 0 && endpoint.behaviors.supported.onOff) return endpoint;
    }
    throw new Error("the peer has no On/Off endpoint");
}

async function handle(command) {
    switch (command.cmd) {
        case "commission": {
            const peer = await controller.peers.commission({ pairingCode: command.code });
            plug = switchOf(peer);
            plug.eventsOf(OnOffClient).onOff$Changed.on(value => emit({ event: "onoff", on: value }));
            emit({ event: "commissioned" });
            break;
        }
        case "read": {
            emit({ event: "state", on: plug.stateOf(OnOffClient).onOff });
            break;
        }
        case "set":
            await (command.on ? plug.commandsOf(OnOffClient).on() : plug.commandsOf(OnOffClient).off());
            emit({ event: "done" });
            break;
        case "toggle":
            await plug.commandsOf(OnOffClient).toggle();
            emit({ event: "done" });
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
    queue = queue.then(() => handle(command)).catch(error => emit({ event: "error", message: `${error}` }));
}).on("close", async () => {
    await queue;
    await controller.close();
    process.exit(0);
});

emit({ event: "ready" });
