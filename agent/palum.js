/* palum.js: the Palum control for pages in today's browsers.
 *
 * A page includes this one script; it finds the page's <object classid="clsid:5E2A7C14-...">
 * elements, puts the control in their place (the upload list as an HTML table), and connects to
 * palum-agent, the program of the user's that hosts the real control on this computer. The page
 * keeps calling the control by its id with the same members and properties, and gets the same
 * events through attachEvent, addEventListener and <script for="..." event="..."> blocks.
 *
 * Calls go to the agent in order and without waiting. Members that return a value (the file
 * count and size, IsAlive, strSavePath) answer at once from the control's state, which the agent
 * sends whenever it changes; Run, AddFile and SelectFolder also return a Promise that settles
 * when the control has returned (an upload's Run: when its progress dialog has closed).
 *
 * A file dropped on the list reaches the agent as its bytes (a browser never tells a page a
 * file's path); the agent keeps it aside and the control uploads it as any other.
 *
 * The agent listens on 127.0.0.1, port 27014 unless the script element names another with
 * data-agent-port. Written in ES5, so it also loads in older engines (and does nothing where there
 * is no DOM or WebSocket).
 */
(function () {
  "use strict";
  if (typeof window === "undefined" || typeof document === "undefined" ||
      typeof WebSocket === "undefined" || typeof document.createElement !== "function" ||
      typeof MutationObserver === "undefined") {
    return;
  }
  if (window.Palum && window.Palum.version) return;  // included twice

  var CLSID = "5E2A7C14-93B1-4F6D-8A02-C7D41E9B3F60";
  var DEFAULT_PORT = 27014;
  // The agent that serves this file writes its port here.
  var SERVED_BY_AGENT_PORT = /*palum-agent-port*/0;
  var MODES = {UPLOAD: 529, UPLOADEX: 545, DOWNLOAD: 531};
  var EVENTS = ["LOGOUT", "ERROUT", "Progress", "SUCCESS", "CLOSE", "Refresh"];
  // Pieces of a dropped file, and how many bytes may be on their way before the agent has
  // acknowledged them: memory stays bounded whatever the file's size.
  var PIECE = 1024 * 1024;
  var WINDOW = 8 * 1024 * 1024;

  var TEXT_NOT_RUNNING = "Palum 에이전트에 연결할 수 없습니다. 이 컴퓨터에서 palum-agent 가 실행 중인지 확인한 뒤 페이지를 다시 여세요.";
  var TEXT_REFUSED = "Palum 에이전트가 이 사이트의 연결을 허용하지 않았습니다.";
  var TEXT_LOST = "Palum 에이전트와의 연결이 끊어졌습니다.";

  var script = document.currentScript;

  function agentPort() {
    var given = script && script.getAttribute("data-agent-port");
    var port = parseInt(given, 10);
    if (port > 0 && port < 65536) return port;
    if (SERVED_BY_AGENT_PORT > 0) return SERVED_BY_AGENT_PORT;
    return DEFAULT_PORT;
  }

  var port = agentPort();
  var controls = [];          // in document order
  var byObj = {};
  var nextObj = 1;
  var nextSeq = 1;
  var pending = {};           // seq -> {resolve, reject}
  var outbox = [];            // messages waiting for the connection
  var socket = null;
  var connection = "connecting";  // "open", "failed", "closed"
  var failure = "";
  var documentReady = document.readyState !== "loading";
  var heldEvents = [];        // events that came before the page's handlers could be read
  var forScripts = [];        // <script for event> blocks already bound
  var pageMode = 0;           // the mode the controls of the page share (the last valid one)
  var ready;
  var readySettle = null;
  if (typeof Promise !== "undefined") {
    ready = new Promise(function (resolve) { readySettle = resolve; });
  }

  // ----- the connection ------------------------------------------------------------------

  function send(message) {
    if (connection === "open") {
      socket.send(JSON.stringify(message));
    } else if (connection === "connecting") {
      outbox.push(message);
    }
  }

  // Sends a message with a sequence number; with `answered`, returns a Promise of the agent's
  // answer. The others' answers are not waited for (a refusal comes as an ERROUT event).
  function request(message, answered) {
    message.seq = nextSeq++;
    var settle = null;
    var promise = null;
    if (answered && typeof Promise !== "undefined") {
      promise = new Promise(function (resolve, reject) { settle = {resolve: resolve, reject: reject}; });
      pending[message.seq] = settle;
    }
    send(message);
    if (connection !== "open" && connection !== "connecting" && settle) {
      delete pending[message.seq];
      settle.reject(new Error(failure));
    }
    return promise;
  }

  function connect() {
    try {
      socket = new WebSocket("ws://127.0.0.1:" + port + "/palum");
    } catch (e) {
      fail(TEXT_NOT_RUNNING);
      return;
    }
    socket.binaryType = "arraybuffer";
    var opened = false;
    socket.onopen = function () { opened = true; };
    socket.onmessage = function (e) {
      if (typeof e.data !== "string") return;
      var message;
      try { message = JSON.parse(e.data); } catch (err) { return; }
      receive(message);
    };
    socket.onclose = function () {
      if (connection === "open") {
        lose(TEXT_LOST);
      } else if (!opened) {
        // A refused handshake and an absent agent look alike to a page; the script of a
        // running agent still answers.
        probe(function (running) { fail(running ? TEXT_REFUSED : TEXT_NOT_RUNNING); });
      } else {
        fail(TEXT_REFUSED);
      }
    };
  }

  function probe(answer) {
    if (typeof fetch !== "function") {
      answer(false);
      return;
    }
    fetch("http://127.0.0.1:" + port + "/palum.js", {mode: "no-cors", cache: "no-store"})
      .then(function () { answer(true); }, function () { answer(false); });
  }

  function receive(message) {
    var control = byObj[message.obj];
    switch (message.op) {
      case "hello":
        connection = "open";
        for (var i = 0; i < outbox.length; i++) socket.send(JSON.stringify(outbox[i]));
        outbox = [];
        if (readySettle) readySettle(true);
        break;
      case "return":
        var settle = pending[message.seq];
        delete pending[message.seq];
        if (settle) {
          if (message.ok) settle.resolve(message.value);
          else settle.reject(new Error(message.error || "the control answered an error"));
        }
        break;
      case "state":
        if (control) control.takeState(message);
        break;
      case "event":
        if (control) deliver(control, message.name, message.args || []);
        break;
      case "ack":
        streams.ack(message.token, message.received);
        break;
      case "stop":
        streams.stop(message.token);
        break;
    }
  }

  function fail(text) {
    if (connection === "failed" || connection === "closed") return;
    connection = "failed";
    failure = text;
    outbox = [];
    settleAll(text);
    for (var i = 0; i < controls.length; i++) controls[i].showFailure(text);
    if (readySettle) readySettle(false);
  }

  function lose(text) {
    connection = "closed";
    failure = text;
    settleAll(text);
    streams.clear();
    for (var i = 0; i < controls.length; i++) controls[i].showFailure(text);
  }

  function settleAll(text) {
    for (var seq in pending) {
      if (Object.prototype.hasOwnProperty.call(pending, seq)) pending[seq].reject(new Error(text));
    }
    pending = {};
  }

  // ----- events --------------------------------------------------------------------------

  function deliver(control, name, args) {
    if (!documentReady) {
      heldEvents.push([control, name, args]);
      return;
    }
    control.raise(name, args);
  }

  function report(error) {
    // A handler's error is the page's: it shows in the console, and the other handlers go on.
    setTimeout(function () { throw error; }, 0);
  }

  function eventName(name) {
    name = String(name);
    for (var i = 0; i < EVENTS.length; i++) {
      if (EVENTS[i] === name) return name;
    }
    for (i = 0; i < EVENTS.length; i++) {
      if (EVENTS[i].toLowerCase() === name.toLowerCase() ||
          "on" + EVENTS[i].toLowerCase() === name.toLowerCase()) return EVENTS[i];
    }
    return null;
  }

  // <script for="ctl" event="LOGOUT(code, msg)">: browsers do not run these; their code becomes
  // a handler with the event's arguments.
  function bindForScripts() {
    var scripts = document.querySelectorAll("script[for][event]");
    for (var i = 0; i < scripts.length; i++) {
      var element = scripts[i];
      if (forScripts.indexOf(element) >= 0) continue;
      var target = findControl(element.getAttribute("for"));
      if (!target) continue;
      var signature = /^\s*([A-Za-z_$][\w$]*)\s*(?:\(([^)]*)\))?\s*;?\s*$/.exec(element.getAttribute("event") || "");
      var name = signature && eventName(signature[1]);
      if (!name) continue;
      forScripts.push(element);
      var params = signature[2] ? signature[2].split(",").map(function (p) { return p.trim(); })
                                    .filter(function (p) { return p.length > 0; }) : [];
      var handler;
      try {
        handler = Function.apply(null, params.concat([element.text]));
      } catch (e) {
        report(e);
        continue;
      }
      target.forHandlers[name].push(handler);
    }
  }

  function findControl(id) {
    if (!id) return null;
    for (var i = 0; i < controls.length; i++) if (controls[i].id === id) return controls[i];
    for (i = 0; i < controls.length; i++) {
      if (controls[i].id.toLowerCase() === String(id).toLowerCase()) return controls[i];
    }
    return null;
  }

  // Once the document is parsed (or at once, for a script added to a parsed document): every
  // object and every <script for> block is known, and the events held meanwhile are raised.
  function documentLoaded() {
    documentReady = true;
    findObjects(true);
    bindForScripts();
    var held = heldEvents;
    heldEvents = [];
    for (var i = 0; i < held.length; i++) held[i][0].raise(held[i][1], held[i][2]);
  }

  // ----- dropped files --------------------------------------------------------------------

  // One file at a time, in pieces read as they are sent: never more than WINDOW bytes waiting.
  var streams = (function () {
    var queue = [];      // {token, file}
    var current = null;  // {token, file, offset, acked, stopped, reading}

    function pump() {
      if (!current) {
        current = queue.shift() || null;
        if (!current) return;
        current.offset = 0;
        current.acked = 0;
      }
      var c = current;
      if (c.stopped || connection !== "open") {
        current = null;
        pump();
        return;
      }
      if (c.reading || c.offset >= c.file.size || c.offset - c.acked >= WINDOW) return;
      c.reading = true;
      var end = Math.min(c.file.size, c.offset + PIECE);
      // The piece's last byte is read first: a file changed or gone since the drop cannot be
      // read, and the browser would end the whole connection on a piece it cannot send.
      readSlice(c.file.slice(end - 1, end), function (probe) {
        c.reading = false;
        if (c.stopped || connection !== "open") {
          pump();
          return;
        }
        if (!probe) {
          c.stopped = true;
          send({op: "abandon", token: c.token});
          pump();
          return;
        }
        var head = new Uint8Array(13);
        head[0] = 1;
        head[1] = (c.token >>> 24) & 255;
        head[2] = (c.token >>> 16) & 255;
        head[3] = (c.token >>> 8) & 255;
        head[4] = c.token & 255;
        var high = Math.floor(c.offset / 4294967296);
        var low = c.offset % 4294967296;
        for (var i = 0; i < 4; i++) {
          head[5 + i] = (high >>> (24 - 8 * i)) & 255;
          head[9 + i] = (low >>> (24 - 8 * i)) & 255;
        }
        // Sent as a Blob: the browser reads the file itself, without copying it through script.
        socket.send(new Blob([head, c.file.slice(c.offset, end)]));
        c.offset = end;
        pump();
      });
    }

    function readSlice(blob, done) {
      if (typeof blob.arrayBuffer === "function") {
        blob.arrayBuffer().then(done, function () { done(null); });
        return;
      }
      var reader = new FileReader();
      reader.onload = function () { done(reader.result); };
      reader.onerror = function () { done(null); };
      reader.readAsArrayBuffer(blob);
    }

    function find(token) {
      if (current && current.token === token) return current;
      for (var i = 0; i < queue.length; i++) if (queue[i].token === token) return queue[i];
      return null;
    }

    return {
      add: function (token, file) {
        queue.push({token: token, file: file, offset: 0, acked: 0, stopped: false, reading: false});
        pump();
      },
      ack: function (token, received) {
        var s = find(token);
        if (s) {
          s.acked = received;
          if (s === current && received >= s.file.size) current = null;
        }
        pump();
      },
      stop: function (token) {
        var s = find(token);
        if (s) s.stopped = true;
        if (s === current && !s.reading) current = null;
        pump();
      },
      clear: function () {
        queue = [];
        current = null;
      }
    };
  })();

  // ----- the control in the page ----------------------------------------------------------

  function groupedSize(text) {
    var n = parseInt(String(text).replace(/,/g, ""), 10);
    return isNaN(n) ? 0 : n;
  }

  function style(element, styles) {
    for (var name in styles) {
      if (Object.prototype.hasOwnProperty.call(styles, name)) element.style[name] = styles[name];
    }
  }

  function extent(value, fallback) {
    var n = parseInt(value, 10);
    return n > 0 ? n : fallback;
  }

  // Puts the control in the place of an <object> element: the element that takes its place is
  // the control, so the page's id, named access and getElementById all reach it.
  function Control(object) {
    var self = this;
    var params = [];
    var values = {};
    var children = object.getElementsByTagName("param");
    for (var i = 0; i < children.length; i++) {
      var name = children[i].getAttribute("name");
      if (name === null) continue;
      var value = children[i].getAttribute("value") || "";
      params.push([name, value]);
      // As the control reads them: a name in any case, the last one given winning.
      values[name.toLowerCase()] = value;
    }
    this.id = object.id || "";
    this.obj = nextObj++;
    this.mode = MODES.hasOwnProperty(values.mode) ? MODES[values.mode] : 0;
    if (this.mode) pageMode = this.mode;
    this.forHandlers = {};
    this.handlers = {};
    for (i = 0; i < EVENTS.length; i++) {
      this.forHandlers[EVENTS[i]] = [];
      this.handlers[EVENTS[i]] = [];
    }
    var width = extent(values.nwidth, extent(object.getAttribute("width"), 300));
    var height = extent(values.nheight, extent(object.getAttribute("height"), 150));
    this.state = {
      count: this.isUpload() ? 0 : undefined,
      size: this.isUpload() ? 0 : undefined,
      alive: "0",
      savePath: this.mode === MODES.DOWNLOAD ? "" : undefined,
      rows: []
    };
    this.anchor = -1;

    var element = document.createElement("div");
    element.className = "palum-control";
    if (object.id) element.id = object.id;
    if (object.getAttribute("name")) element.setAttribute("name", object.getAttribute("name"));
    element.setAttribute("data-palum-mode", values.mode || "");
    style(element, {display: "inline-block", boxSizing: "border-box", verticalAlign: "top"});
    this.element = element;
    this.width = width;
    this.height = height;
    if (this.isUpload()) {
      this.buildList(width, height);
    } else {
      style(element, {width: extent(object.getAttribute("width"), 1) + "px",
                      height: extent(object.getAttribute("height"), 1) + "px"});
    }
    this.defineMembers();
    object.parentNode.replaceChild(element, object);
    controls.push(this);
    byObj[this.obj] = this;
    request({op: "create", obj: this.obj, clsid: "{" + CLSID + "}", params: params}, false);
    if (connection === "failed" || connection === "closed") this.showFailure(failure);
  }

  Control.prototype.isUpload = function () {
    return this.mode === MODES.UPLOAD || this.mode === MODES.UPLOADEX;
  };

  Control.prototype.buildList = function (width, height) {
    var self = this;
    var element = this.element;
    style(element, {width: width + "px", height: height + "px", overflow: "auto", border: "1px solid #7a7a7a",
                    background: "#fff", font: "12px sans-serif", cursor: "default", userSelect: "none"});
    element.tabIndex = 0;
    var table = document.createElement("table");
    table.style.borderCollapse = "collapse";
    table.style.tableLayout = "fixed";
    table.style.width = (Math.floor(0.7 * (width + 2)) + Math.floor(0.29 * (width + 2))) + "px";
    var columns = document.createElement("colgroup");
    var widths = [Math.floor(0.7 * (width + 2)), Math.floor(0.29 * (width + 2))];
    var head = document.createElement("tr");
    var headers = ["파일명", "파일크기(Bytes)"];
    for (var i = 0; i < 2; i++) {
      var col = document.createElement("col");
      col.style.width = widths[i] + "px";
      columns.appendChild(col);
      var th = document.createElement("th");
      th.textContent = headers[i];
      style(th, {textAlign: "left", fontWeight: "normal", padding: "2px 4px", border: "1px solid #d0d0d0",
                 background: "#f0f0f0", overflow: "hidden", whiteSpace: "nowrap"});
      head.appendChild(th);
    }
    var thead = document.createElement("thead");
    thead.appendChild(head);
    this.body = document.createElement("tbody");
    table.appendChild(columns);
    table.appendChild(thead);
    table.appendChild(this.body);
    element.appendChild(table);

    element.addEventListener("mousedown", function (e) {
      var row = e.target;
      while (row && row !== element && row.tagName !== "TR") row = row.parentNode;
      var index = row && row.parentNode === self.body ? row.rowIndex - 1 : -1;
      self.clickRow(index, e.ctrlKey || e.metaKey, e.shiftKey);
    });
    element.addEventListener("keydown", function (e) {
      if (e.key === "Delete" || e.keyCode === 46) self.pressDelete();
    });
    element.addEventListener("dragenter", function (e) { e.preventDefault(); });
    element.addEventListener("dragover", function (e) {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    });
    element.addEventListener("drop", function (e) {
      e.preventDefault();
      if (e.dataTransfer) self.dropFiles(e.dataTransfer);
    });
  };

  Control.prototype.clickRow = function (index, toggle, range) {
    var rows = this.state.rows;
    if (index < 0) {
      for (var i = 0; i < rows.length; i++) rows[i][2] = false;
    } else if (range && this.anchor >= 0) {
      var low = Math.min(this.anchor, index), high = Math.max(this.anchor, index);
      for (i = 0; i < rows.length; i++) rows[i][2] = i >= low && i <= high;
    } else if (toggle) {
      rows[index][2] = !rows[index][2];
      this.anchor = index;
    } else {
      for (i = 0; i < rows.length; i++) rows[i][2] = i === index;
      this.anchor = index;
    }
    this.sendSelection();
    this.render();
  };

  Control.prototype.sendSelection = function () {
    var selected = [];
    for (var i = 0; i < this.state.rows.length; i++) if (this.state.rows[i][2]) selected.push(i);
    send({op: "select", obj: this.obj, rows: selected});
  };

  Control.prototype.removeSelected = function () {
    var kept = [];
    for (var i = 0; i < this.state.rows.length; i++) if (!this.state.rows[i][2]) kept.push(this.state.rows[i]);
    this.state.rows = kept;
    this.anchor = -1;
    this.recount();
    this.render();
  };

  Control.prototype.recount = function () {
    var size = 0;
    for (var i = 0; i < this.state.rows.length; i++) size += groupedSize(this.state.rows[i][1]);
    this.state.count = this.state.rows.length;
    this.state.size = size;
  };

  Control.prototype.pressDelete = function () {
    this.sendSelection();
    send({op: "key", obj: this.obj, key: "Delete"});
    this.removeSelected();
  };

  Control.prototype.dropFiles = function (data) {
    var self = this;
    var files = [];
    var described = [];
    var items = data.items;
    for (var i = 0; i < data.files.length; i++) {
      var file = data.files[i];
      var entry = items && items[i] && typeof items[i].webkitGetAsEntry === "function" ? items[i].webkitGetAsEntry() : null;
      // A folder has no bytes to give: it goes as an empty file, which the list refuses.
      var folder = entry ? entry.isDirectory : false;
      files.push(folder ? null : file);
      described.push({name: file.name, size: folder ? 0 : file.size});
    }
    if (files.length === 0) return;
    var answer = request({op: "drop", obj: this.obj, files: described}, true);
    if (!answer) return;
    answer.then(function (tokens) {
      for (var i = 0; tokens && i < tokens.length; i++) {
        if (tokens[i] && files[i]) streams.add(tokens[i], files[i]);
      }
    }, function () {});
  };

  Control.prototype.render = function () {
    if (!this.body) return;
    var rows = this.state.rows;
    while (this.body.firstChild) this.body.removeChild(this.body.firstChild);
    for (var i = 0; i < rows.length; i++) {
      var tr = document.createElement("tr");
      if (rows[i][2]) style(tr, {background: "Highlight", color: "HighlightText"});
      for (var c = 0; c < 2; c++) {
        var td = document.createElement("td");
        td.textContent = rows[i][c];
        style(td, {padding: "1px 4px", border: "1px solid #e0e0e0", overflow: "hidden", whiteSpace: "nowrap",
                   textOverflow: "ellipsis"});
        tr.appendChild(td);
      }
      this.body.appendChild(tr);
    }
  };

  Control.prototype.takeState = function (state) {
    this.state.count = state.count === null ? undefined : state.count;
    this.state.size = state.size === null ? undefined : state.size;
    this.state.alive = state.alive === null ? undefined : state.alive;
    this.state.savePath = state.savePath === null ? undefined : state.savePath;
    if (state.rows && JSON.stringify(state.rows) !== JSON.stringify(this.state.rows)) {
      this.state.rows = state.rows;
      this.render();
    }
  };

  Control.prototype.showFailure = function (text) {
    var element = this.element;
    while (element.firstChild) element.removeChild(element.firstChild);
    this.body = null;
    style(element, {width: Math.max(this.width, 300) + "px", height: "auto", minHeight: "48px", overflow: "visible",
                    border: "1px solid #c0392b", background: "#fdecea", color: "#611a15", padding: "8px",
                    font: "13px sans-serif"});
    element.setAttribute("data-palum-failure", text);
    element.appendChild(document.createTextNode(text));
    deliver(this, "ERROUT", [0, text]);
  };

  Control.prototype.raise = function (name, args) {
    var lists = [this.forHandlers[name] || [], this.handlers[name] || []];
    for (var l = 0; l < 2; l++) {
      var list = lists[l].slice();
      for (var i = 0; i < list.length; i++) {
        try {
          list[i].apply(this.element, args);
        } catch (e) {
          report(e);
        }
      }
    }
  };

  // A member the control refuses outside its mode fails in the page as it fails in a browser
  // that hosts the control: an exception (the ERROUT event comes from the control as well).
  function modeError(member) {
    return new Error("Palum: " + member + " failed (not available in this mode)");
  }

  Control.prototype.defineMembers = function () {
    var self = this;
    var element = this.element;
    // Run, AddFile and SelectFolder wait for the person or a job: their answer is a Promise.
    var waited = {Run: true, AddFile: true, SelectFolder: true};
    function call(name, args) {
      var list = [];
      for (var i = 0; i < args.length; i++) list.push(args[i] === undefined ? null : args[i]);
      return request({op: "call", obj: self.obj, name: name, args: list}, waited[name] === true);
    }
    function method(name, body) {
      Object.defineProperty(element, name, {value: body, configurable: true, writable: true});
    }
    function plain(name) {
      method(name, function () { call(name, arguments); });
    }
    function uploadOnly(name, after) {
      method(name, function () {
        var promise = call(name, arguments);
        if (!self.isUploadPage()) throw modeError(name);
        if (after) after();
        return name === "AddFile" ? promise : undefined;
      });
    }
    plain("Cancel");
    plain("SetFile");
    plain("SetParam");
    plain("SetUploadUrl");
    plain("SetTraffic");
    plain("SetRetry");
    plain("SetLimit");
    plain("Toggle");
    plain("SetLogout");
    plain("SetErrout");
    uploadOnly("AddFile");
    uploadOnly("DelFile", function () { self.removeSelected(); });
    uploadOnly("DelAllFile", function () {
      self.state.rows = [];
      self.recount();
      self.render();
    });
    method("Run", function () {
      var promise = call("Run", arguments);
      if (pageMode === MODES.DOWNLOAD && self.state.savePath) self.state.alive = "1";
      return promise;
    });
    method("SelectFolder", function () {
      var promise = call("SelectFolder", arguments);
      if (pageMode !== MODES.DOWNLOAD) throw modeError("SelectFolder");
      return promise;
    });
    method("GetTotalFileSize", function () { return self.isUploadPage() ? self.state.size : undefined; });
    method("GetTotalFileCount", function () { return self.isUploadPage() ? self.state.count : undefined; });
    method("IsAlive", function () { return self.state.alive; });
    function property(name, getter) {
      Object.defineProperty(element, name, {
        configurable: true,
        get: getter,
        set: function (value) {
          request({op: "put", obj: self.obj, name: name, value: value === undefined ? null : value}, false);
          if (name === "strSavePath" && pageMode !== MODES.DOWNLOAD) throw modeError(name);
        }
      });
    }
    property("strSavePath", function () { return pageMode === MODES.DOWNLOAD ? self.state.savePath : undefined; });
    property("bRecover", function () { return undefined; });
    property("bOpen", function () { return undefined; });

    method("attachEvent", function (name, handler) {
      var event = eventName(name);
      if (!event || typeof handler !== "function") return false;
      self.handlers[event].push(handler);
      return true;
    });
    method("detachEvent", function (name, handler) {
      var event = eventName(name);
      if (!event) return;
      var list = self.handlers[event];
      var at = list.indexOf(handler);
      if (at >= 0) list.splice(at, 1);
    });
    // The control's events take its arguments; any other event is the element's own.
    var nativeAdd = element.addEventListener;
    var nativeRemove = element.removeEventListener;
    method("addEventListener", function (name, handler) {
      var event = EVENTS.indexOf(name) >= 0 ? name : null;
      if (!event) return nativeAdd.apply(element, arguments);
      if (typeof handler === "function" && self.handlers[event].indexOf(handler) < 0) self.handlers[event].push(handler);
    });
    method("removeEventListener", function (name, handler) {
      if (EVENTS.indexOf(name) < 0) return nativeRemove.apply(element, arguments);
      var list = self.handlers[name];
      var at = list.indexOf(handler);
      if (at >= 0) list.splice(at, 1);
    });
  };

  Control.prototype.isUploadPage = function () {
    return pageMode === MODES.UPLOAD || pageMode === MODES.UPLOADEX;
  };

  // ----- finding the page's objects -------------------------------------------------------

  function isControlObject(node) {
    if (!node || node.nodeType !== 1 || node.tagName !== "OBJECT") return false;
    var classid = (node.getAttribute("classid") || "").replace(/\s+/g, "").toUpperCase();
    return classid === "CLSID:" + CLSID || classid === "CLSID:{" + CLSID + "}";
  }

  // An object is taken once the parser has gone past it (its <param> tags all read): when a
  // node follows it, or when the document is complete.
  function parsed(node) {
    for (var n = node; n; n = n.parentNode) {
      if (n.nextSibling) return true;
    }
    return false;
  }

  var taken = [];
  function findObjects(all) {
    var objects = document.getElementsByTagName("object");
    var list = [];
    for (var i = 0; i < objects.length; i++) list.push(objects[i]);
    for (i = 0; i < list.length; i++) {
      var object = list[i];
      if (!isControlObject(object) || taken.indexOf(object) >= 0) continue;
      if (!all && !parsed(object)) continue;
      taken.push(object);
      new Control(object);
    }
  }

  window.Palum = {
    version: "1",
    agentPort: port,
    ready: ready,
    connection: function () { return connection; }
  };

  connect();
  findObjects(false);
  if (!documentReady) {
    var watcher = new MutationObserver(function () {
      findObjects(false);
      bindForScripts();
    });
    watcher.observe(document.documentElement || document, {childList: true, subtree: true});
    document.addEventListener("DOMContentLoaded", function () {
      watcher.disconnect();
      documentLoaded();
    });
  } else {
    documentLoaded();
  }
})();
