// Lets the test drive this document: announces it, then runs the async function bodies the
// server hands out and posts their results back. Uses nothing of the shell's page API.
(function () {
  var doc = Math.random().toString(36).slice(2) + Date.now().toString(36);
  window.__TEST_DOC__ = doc;
  function post(path, value) {
    return fetch(path, { method: 'POST', body: JSON.stringify(value), cache: 'no-store' });
  }
  function run(cmd) {
    var done;
    try {
      done = Promise.resolve(new Function('return (async function () {\n' + cmd.code + '\n})();')());
    } catch (e) {
      done = Promise.reject(e);
    }
    return done.then(function (v) {
      return { id: cmd.id, ok: v === undefined ? null : v };
    }, function (e) {
      return { id: cmd.id, err: String((e && e.message) || e) };
    }).then(function (result) { return post('/_h/result', result); });
  }
  function poll() {
    fetch('/_h/poll?doc=' + doc, { cache: 'no-store' }).then(function (r) {
      return r.status === 200 ? r.json() : null;
    }).then(function (cmd) {
      return cmd ? run(cmd) : null;
    }).then(poll, function () { setTimeout(poll, 100); });
  }
  // Announced again until the server has it: a network process that dies takes fetches with it.
  function hello() {
    post('/_h/hello', { doc: doc, path: location.pathname }).then(function (r) {
      if (!r.ok) throw new Error(String(r.status));
      poll();
    }).catch(function () { setTimeout(hello, 100); });
  }
  hello();
})();
