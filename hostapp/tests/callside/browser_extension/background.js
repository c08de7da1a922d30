// A conference page's use of the host, run as soon as the extension starts: native messaging to
// KVTAHostApp, a call to "connected", the media socket, then "stopCall". The outcome goes to the
// test's local HTTP endpoint named in config.json.
const kHost = "com.vantreo.kvtahostapp";
const kFramePattern = new RegExp(
  '^\\{"isPreview":"([01])","id":"-?\\d+", "length":"(\\d+)", (?:"packet_num":"(\\d+)", )?' +
  '"packetType":"([12])", "userId":"-?\\d+", "content":"([A-Za-z0-9+/]*={0,2})"\\}$');

const outcome = {
  pong: false, pluginInited: false, connected: false, addVideo: false, socketOpen: false,
  frames: 0, previewFrames: 0, remoteFrames: 0, badFrames: 0, firstBadFrame: "",
  closed: false, events: [], error: ""
};

async function report() {
  const config = await (await fetch(chrome.runtime.getURL("config.json"))).json();
  await fetch(config.resultUrl, {method: "POST", body: JSON.stringify(outcome)});
}

function checkFrame(text) {
  const m = kFramePattern.exec(text);
  if (!m || (m[1] === "1") !== (m[3] !== undefined)) return false;
  const bytes = atob(m[5]).length;
  return bytes === Number(m[2]);
}

function openMediaSocket(port) {
  const socket = new WebSocket("ws://127.0.0.1:9010/");
  socket.onopen = () => { outcome.socketOpen = true; };
  socket.onmessage = (event) => {
    outcome.frames += 1;
    if (!checkFrame(event.data)) {
      outcome.badFrames += 1;
      if (!outcome.firstBadFrame) outcome.firstBadFrame = String(event.data).slice(0, 200);
    } else if (event.data.startsWith('{"isPreview":"1"')) {
      outcome.previewFrames += 1;
    } else {
      outcome.remoteFrames += 1;
    }
    if (outcome.frames === 60) {
      socket.close();
      port.postMessage({target: "avcClient", name: "stopCall"});
    }
  };
  socket.onerror = () => { outcome.error = "media socket error"; };
}

function start() {
  let port;
  try {
    port = chrome.runtime.connectNative(kHost);
  } catch (e) {
    outcome.error = "connectNative: " + e;
    report();
    return;
  }
  port.onMessage.addListener((message) => {
    outcome.events.push(message.name);
    if (message.name === "pong") {
      outcome.pong = true;
      port.postMessage({target: "host", name: "onCallbacksRegistered"});
    } else if (message.name === "pluginInited") {
      outcome.pluginInited = true;
      port.postMessage({target: "avcClient", name: "startCall", params: {address: "browser@example.test"}});
    } else if (message.name === "callStatus" && message.params.status === 2011) {
      outcome.connected = true;
    } else if (message.name === "addVideo" && !outcome.addVideo) {
      outcome.addVideo = true;
      openMediaSocket(port);
    } else if (message.name === "callStatus" && message.params.status === 2006) {
      outcome.closed = true;
      port.disconnect();
      report();
    }
  });
  port.onDisconnect.addListener(() => {
    if (!outcome.closed) {
      outcome.error = "host disconnected: " + (chrome.runtime.lastError ? chrome.runtime.lastError.message : "");
      report();
    }
  });
  port.postMessage({target: "host", name: "ping"});
}

start();
