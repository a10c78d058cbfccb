// The checking page. It builds its form from the service's schema (the
// method's input fields, which of them are required, its episode limit),
// sends one spell to the service and shows the response as it came: the HRGs,
// the output fields, the grouping errors (error HRGs such as "UZ01Z" stand
// out) and, when the service explains its answers, the explanation as a tree.
'use strict';

const page = {
  modes: new Map(), // method name -> its schema entry
  explain: false, // whether the service answers /v1/explain
  episodeSerial: 0, // makes the ids of episode inputs unique
};

// Builds an element: attributes (a "text" entry sets its text) and children.
function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'text') node.textContent = value;
    else node.setAttribute(name, value === true ? '' : value);
  }
  for (const child of children) if (child) node.append(child);
  return node;
}

function byId(id) {
  return document.getElementById(id);
}

// GETs a JSON document; while the service prepares its data (503), says so
// and tries again every second.
async function getJson(path) {
  for (;;) {
    const response = await fetch(path, { cache: 'no-store' });
    if (response.ok) return response.json();
    if (response.status !== 503) throw new Error(`${path} answered ${response.status}`);
    byId('identity').textContent = 'The service is preparing its reference data\u2026';
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

function currentMode() {
  return page.modes.get(byId('method').value);
}

// ---- The form --------------------------------------------------------------

function fieldInput(field, id, prefix, wide = false) {
  const list = field.Type === 'stringarray';
  const hints = [];
  if (field.default !== undefined) hints.push(`default ${field.default}`);
  if (list) hints.push('codes separated by spaces or commas');
  const input = element('input', {
    type: 'text',
    id,
    name: `${prefix}${field.Name}`,
    'data-field': field.Name,
    'data-kind': field.Type,
    autocomplete: 'off',
    spellcheck: 'false',
    title: hints.join('; ') || undefined,
    placeholder: list ? 'e.g. I219 E119' : undefined,
  });
  const label = element('label', { for: id, text: field.Name });
  if (field.required === 'true') {
    label.append(element('span', { class: 'required-mark', 'aria-hidden': 'true', text: '*' }));
    label.append(element('span', { class: 'visually-hidden', text: ' (required)' }));
  }
  return element('div', { class: list || wide ? 'item wide' : 'item' }, label, input);
}

function buildSpellItems(mode) {
  const items = byId('spell-items');
  items.replaceChildren();
  for (const field of mode.InputSpellFields) items.append(fieldInput(field, `spell-${field.Name}`, 'spell-', true));
}

function episodeFieldsets() {
  return [...byId('episodes').querySelectorAll('fieldset.episode')];
}

function renumberEpisodes() {
  const fieldsets = episodeFieldsets();
  fieldsets.forEach((fieldset, index) => {
    fieldset.querySelector('legend').textContent = `Episode ${index + 1}`;
    const remove = fieldset.querySelector('button.remove');
    remove.hidden = fieldsets.length === 1;
    remove.setAttribute('aria-label', `Remove episode ${index + 1}`);
  });
  const mode = currentMode();
  byId('add-episode').disabled = !mode || fieldsets.length >= mode.MaxEpisodes;
}

function addEpisode(focus = false) {
  const mode = currentMode();
  if (!mode || episodeFieldsets().length >= mode.MaxEpisodes) return null;
  const serial = ++page.episodeSerial;
  const items = element('div', { class: 'items' });
  for (const field of mode.InputEpisodeFields) {
    items.append(fieldInput(field, `episode${serial}-${field.Name}`, `episode${serial}-`));
  }
  const remove = element('button', { type: 'button', class: 'remove', text: 'Remove' });
  const fieldset = element('fieldset', { class: 'episode' },
    element('legend', { text: 'Episode' }), element('div', { class: 'episode-head' }, remove), items);
  remove.addEventListener('click', () => {
    const fieldsets = episodeFieldsets();
    const index = fieldsets.indexOf(fieldset);
    fieldset.remove();
    renumberEpisodes();
    const rest = episodeFieldsets();
    (rest[Math.max(0, index - 1)]?.querySelector('input') || byId('add-episode')).focus();
    formChanged();
  });
  byId('episodes').append(fieldset);
  renumberEpisodes();
  if (focus) fieldset.querySelector('input').focus();
  return fieldset;
}

// Fills the inputs inside `container` from a record of data items; returns
// the names the form has no input for.
function fillInputs(container, record) {
  const unknown = [];
  for (const [name, value] of Object.entries(record)) {
    if (name === 'Episodes') continue;
    const input = container.querySelector(`input[data-field="${CSS.escape(name)}"]`);
    if (!input) {
      unknown.push(name);
      continue;
    }
    input.value = Array.isArray(value) ? value.filter((code) => typeof code === 'string').join(' ') : String(value);
  }
  return unknown;
}

// Rebuilds the form for the chosen method and fills it from `request`;
// returns what the form had no place for. The JSON text follows the form
// unless `keepJson` (it then keeps what was pasted, all of it).
function buildForm(request, keepJson = false) {
  const mode = currentMode();
  buildSpellItems(mode);
  byId('episodes').replaceChildren();
  const spell = (request && request.Spell) || {};
  const episodes = Array.isArray(spell.Episodes) && spell.Episodes.length ? spell.Episodes : [{}];
  const unknown = fillInputs(byId('spell-items'), spell).map((name) => `spell item ${name}`);
  let dropped = 0;
  episodes.forEach((episode, index) => {
    const fieldset = addEpisode();
    if (!fieldset) {
      dropped += 1;
      return;
    }
    for (const name of fillInputs(fieldset, episode || {})) unknown.push(`episode ${index + 1} item ${name}`);
  });
  if (dropped) unknown.push(`${dropped} episodes beyond the method's limit of ${mode.MaxEpisodes}`);
  if (!keepJson) formChanged();
  return unknown;
}

function recordFrom(container) {
  const record = {};
  for (const input of container.querySelectorAll('input[data-field]')) {
    const text = input.value.trim();
    if (input.dataset.kind === 'stringarray') {
      const codes = text.split(/[\s,;]+/).filter(Boolean);
      if (codes.length) record[input.dataset.field] = codes;
    } else if (text !== '') {
      record[input.dataset.field] = text;
    }
  }
  return record;
}

// The request the form describes: every value a string, code lists arrays
// of strings, empty fields left out (an absent item is not a blank one).
function requestFromForm() {
  const spell = recordFrom(byId('spell-items'));
  spell.Episodes = episodeFieldsets().map((fieldset) => recordFrom(fieldset));
  return { Group: byId('method').value, Spell: spell };
}

function formChanged() {
  byId('request-json').value = JSON.stringify(requestFromForm(), null, 2);
}

// ---- Sending and showing ---------------------------------------------------

function isErrorHrg(value) {
  return typeof value === 'string' && value.startsWith('U');
}

function shown(value) {
  if (Array.isArray(value)) return value.length ? value.join(', ') : '(none)';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return String(value);
}

function errorTable(caption, errors) {
  const table = element('table', { class: 'errors' }, element('caption', { class: 'visually-hidden', text: caption }));
  const columns = ['Field', 'Message', 'Value', 'Index', 'Section'];
  table.append(element('thead', {}, element('tr', {}, ...columns.map((name) => element('th', { scope: 'col', text: name })))));
  const body = element('tbody');
  for (const error of errors) {
    body.append(element('tr', {}, ...columns.map((name) => element('td', { text: error[name] === undefined ? '' : shown(error[name]) }))));
  }
  table.append(body);
  return table;
}

function outcomeOf(response, mode) {
  const episodes = Array.isArray(response.Episodes) ? response.Episodes : [];
  const hrg = mode && !mode.HideSpellOutput && response.HRG !== undefined ? response.HRG : episodes[0]?.HRG;
  const errorCount = (response.Errors || []).length +
    episodes.reduce((count, episode) => count + (episode.Errors || []).length, 0);
  const box = element('div', { class: 'outcome', id: 'outcome' });
  if (hrg !== undefined) {
    const hrgText = element('span', { class: isErrorHrg(hrg) ? 'hrg error-hrg' : 'hrg', id: 'outcome-hrg', text: hrg });
    box.append(element('span', { text: 'HRG' }), hrgText);
    if (isErrorHrg(hrg)) box.append(element('span', { class: 'badge failed', text: 'error HRG' }));
  } else {
    box.append(element('span', { text: 'No HRG in the response' }));
  }
  box.append(element('span', {
    class: errorCount ? 'badge failed' : 'badge succeeded',
    text: errorCount ? `${errorCount} grouping error${errorCount === 1 ? '' : 's'}` : 'no grouping errors',
  }));
  return box;
}

function episodesTable(episodes) {
  const columns = ['Id', 'Success'];
  for (const episode of episodes) {
    for (const name of Object.keys(episode)) if (name !== 'Errors' && !columns.includes(name)) columns.push(name);
  }
  const table = element('table', { id: 'episode-table' });
  table.append(element('thead', {}, element('tr', {}, ...columns.map((name) => element('th', { scope: 'col', text: name })))));
  const body = element('tbody');
  for (const episode of episodes) {
    body.append(element('tr', {}, ...columns.map((name) => {
      const value = episode[name];
      const errorHrg = /HRG$/.test(name) && isErrorHrg(value);
      return element('td', { class: errorHrg ? 'error-hrg' : undefined, text: value === undefined ? '' : shown(value) });
    })));
  }
  table.append(body);
  return table;
}

function showResponse(text, mode) {
  const result = byId('result');
  let response;
  try {
    response = JSON.parse(text);
  } catch {
    result.replaceChildren(element('p', { class: 'problem', text: 'The service answered with text that is not JSON.' }),
      element('pre', { text }));
    return;
  }
  const parts = [outcomeOf(response, mode)];
  if (response.Errors) parts.push(element('h3', { text: 'Spell errors' }), errorTable('Spell errors', response.Errors));
  if (mode && !mode.HideSpellOutput) {
    const fields = element('dl', { class: 'fields', id: 'spell-output' });
    for (const [name, value] of Object.entries(response)) {
      if (['Success', 'Errors', 'Episodes'].includes(name)) continue;
      fields.append(element('dt', { text: name }),
        element('dd', { class: /HRG$/.test(name) && isErrorHrg(value) ? 'error-hrg' : undefined, text: shown(value) }));
    }
    parts.push(element('h3', { text: 'Spell output' }), fields);
  }
  const episodes = Array.isArray(response.Episodes) ? response.Episodes : [];
  parts.push(element('h3', { text: 'Episodes' }), episodesTable(episodes));
  episodes.forEach((episode, index) => {
    if (episode.Errors) {
      const caption = `Episode ${index + 1} (Id ${shown(episode.Id)}) errors`;
      parts.push(element('h3', { text: caption }), errorTable(caption, episode.Errors));
    }
  });
  parts.push(element('details', {}, element('summary', { text: 'The response as the plug-in wrote it' }),
    element('pre', { id: 'raw-response', text })));
  result.replaceChildren(...parts);
}

function showProblem(message) {
  byId('result').replaceChildren(element('p', { class: 'problem', role: 'alert', text: message }));
}

// ---- The explanation -------------------------------------------------------

// The service's "Tree" is the trace as `velmar explain` prints it: one event
// a line, two spaces a level. It becomes nested lists; an event with events
// inside folds (a summary element, so it opens by keyboard too). The first
// two levels (the method and each record) start open.
function parseTree(text) {
  const root = { text: '', children: [] };
  const stack = [{ depth: -1, node: root }];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    const depth = (line.length - line.trimStart().length) / 2;
    const node = { text: line.trim(), children: [] };
    while (stack[stack.length - 1].depth >= depth) stack.pop();
    stack[stack.length - 1].node.children.push(node);
    stack.push({ depth, node });
  }
  return root.children;
}

// One line of the tree, with its verdicts marked: "held" and "not held",
// the entry chosen ("=> ...") and errors.
function treeLine(text) {
  const line = element('span', { class: 'event' });
  if (text.startsWith('=>')) line.classList.add('chosen');
  if (text.startsWith('error:')) line.classList.add('trace-error');
  const verdict = /: (held|not held)(?=;|$)/.exec(text);
  if (!verdict) {
    line.textContent = text;
    return line;
  }
  line.append(text.slice(0, verdict.index + 2),
    element('span', { class: verdict[1] === 'held' ? 'held' : 'not-held', text: verdict[1] }),
    text.slice(verdict.index + 2 + verdict[1].length));
  return line;
}

function treeList(nodes, depth) {
  const list = element('ul');
  for (const node of nodes) {
    if (node.children.length === 0) {
      list.append(element('li', {}, treeLine(node.text)));
    } else {
      list.append(element('li', {}, element('details', { open: depth < 2 },
        element('summary', {}, treeLine(node.text)), treeList(node.children, depth + 1))));
    }
  }
  return list;
}

function showTrace(tree) {
  const panel = byId('trace-panel');
  if (tree === undefined) {
    panel.hidden = true;
    return;
  }
  byId('trace').replaceChildren(treeList(parseTree(tree), 0));
  panel.hidden = false;
}

function foldTrace(open) {
  for (const details of byId('trace').querySelectorAll('details')) details.open = open;
}

// The message of an error answer, or its status.
async function problemOf(response) {
  const text = await response.text();
  try {
    return `${JSON.parse(text).message} (${response.status})`;
  } catch {
    return `The service answered ${response.status}.`;
  }
}

// Sends `body` (a request's JSON text): the response comes from /v1/group,
// byte for byte as the plug-in wrote it, and the explanation, when the
// service gives them, from /v1/explain.
async function send(body) {
  const mode = (() => {
    try {
      return page.modes.get(JSON.parse(body).Group);
    } catch {
      return undefined;
    }
  })();
  const post = (path) => fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  byId('group').disabled = true;
  try {
    const response = await post('/v1/group');
    if (!response.ok) {
      showProblem(await problemOf(response));
      showTrace(undefined);
      return;
    }
    showResponse(await response.text(), mode);
    showTrace(undefined);
    if (page.explain) {
      const explained = await post('/v1/explain');
      if (explained.ok) {
        showTrace((await explained.json()).Tree);
      } else {
        byId('result').append(element('p', { class: 'problem', text: `No explanation: ${await problemOf(explained)}` }));
      }
    }
  } catch (error) {
    showProblem(`The service could not be reached: ${error.message}`);
  } finally {
    byId('group').disabled = false;
  }
}

// ---- Start -----------------------------------------------------------------

async function start() {
  let info;
  let schema;
  try {
    info = await getJson('/v1/info');
    schema = await getJson('/v1/schema');
  } catch (error) {
    byId('identity').textContent = `The service cannot be read: ${error.message}`;
    return;
  }
  const plugin = info.plugin;
  byId('identity').textContent =
    `${plugin.description} (${plugin.name} ${plugin.versionMajor}.${plugin.versionMinor}), reference data instance ${info.data.instance}, prepared ${info.data.preparedAt}, release sha256 ${info.data.sha256.slice(0, 12)}\u2026`;
  byId('identity').title = `release sha256 ${info.data.sha256}`;
  page.explain = Boolean(info.service && info.service.explain);
  const method = byId('method');
  for (const mode of schema.SpellEpisode.Modes) {
    page.modes.set(mode.Name, mode);
    method.append(element('option', { value: mode.Name, text: `${mode.Name}: ${mode.Description}` }));
  }
  method.disabled = false;
  byId('group').disabled = false;
  buildForm(null);

  method.addEventListener('change', () => buildForm(requestFromForm()));
  byId('spell-form').addEventListener('input', formChanged);
  byId('add-episode').addEventListener('click', () => {
    addEpisode(true);
    formChanged();
  });
  byId('spell-form').addEventListener('submit', (event) => {
    event.preventDefault();
    send(JSON.stringify(requestFromForm()));
  });
  byId('fill-form').addEventListener('click', () => {
    const problem = byId('json-problem');
    problem.hidden = true;
    let request;
    try {
      request = JSON.parse(byId('request-json').value);
    } catch (error) {
      problem.textContent = `Not JSON: ${error.message}`;
      problem.hidden = false;
      return;
    }
    if (!request || typeof request !== 'object' || !page.modes.has(request.Group)) {
      problem.textContent = `"Group" must name one of ${[...page.modes.keys()].join(', ')}.`;
      problem.hidden = false;
      return;
    }
    method.value = request.Group;
    const unknown = buildForm(request, true);
    if (unknown.length) {
      problem.textContent = `Not in the form, left out: ${unknown.join('; ')}. "Group this JSON as it is" sends them.`;
      problem.hidden = false;
    }
  });
  byId('group-json').addEventListener('click', () => send(byId('request-json').value));
  byId('trace-open').addEventListener('click', () => foldTrace(true));
  byId('trace-close').addEventListener('click', () => foldTrace(false));
}

document.addEventListener('DOMContentLoaded', start);
