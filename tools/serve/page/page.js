// The checking page. It builds its form from the service's schema (the
// method's input fields, which of them are required, its episode limit) and
// labels it from the data dictionary (a short label for each item, what
// grouping does with it, the values the reference data accepts), sends one
// spell to the service and shows the response as it came: the HRGs, the
// output fields, the grouping errors, listed and marked on the inputs that
// caused them (error HRGs such as "UZ01Z" stand out), and, when the service
// explains its answers, the explanation as a tree. "Change and compare"
// groups the changed form against the request grouped last and shows both
// responses side by side with the first step of the trace whose outcome
// differs.
'use strict';

const page = {
  modes: new Map(), // method name -> its schema entry
  dictionary: {}, // item name -> {Label, Help, Example, List, ValueCount, Values}
  explain: false, // whether the service answers /v1/explain
  episodeSerial: 0, // makes the ids of episode inputs unique
  lastRequest: null, // the request text grouped last, the "before" of a comparison
};

// Code lists whose values are shown beside their input at most this long.
const valuesShown = 12;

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

function about(name) {
  return page.dictionary[name] || {};
}

// An item's label: its short name from the dictionary and its own code.
function itemLabel(name) {
  const label = about(name).Label;
  return label ? `${label} (${name})` : name;
}

// ---- The form --------------------------------------------------------------

// What the reference data accepts for an item, in a few words.
function allowedText(entry) {
  if (!entry.List) return '';
  if (entry.Values && entry.Values.length <= valuesShown) return `one of ${entry.Values.join(', ')}`;
  return `one of ${entry.ValueCount} values of the list ${entry.List}`;
}

function codeCount(input) {
  const codes = input.value.split(/[\s,;]+/).filter(Boolean).length;
  return codes === 1 ? '1 code' : `${codes} codes`;
}

// One input of the form: labelled by the dictionary, with what the reference
// data accepts beneath it; a code list is a box that grows, with a count.
// `known` is false for an item of a pasted request that the method does not
// list: the form keeps it and sends it back.
function fieldInput(field, id, prefix, wide = false, known = true) {
  const list = field.Type === 'stringarray';
  const entry = about(field.Name);
  const hints = [];
  if (entry.Help) hints.push(entry.Help);
  if (field.default !== undefined) hints.push(`Default ${field.default}.`);
  if (list) hints.push('Codes separated by spaces or commas.');
  const attributes = {
    id,
    name: `${prefix}${field.Name}`,
    'data-field': field.Name,
    'data-kind': field.Type,
    autocomplete: 'off',
    spellcheck: 'false',
    title: hints.join(' ') || undefined,
    'aria-describedby': `${id}-note`,
  };
  let input;
  if (list) {
    input = element('textarea', { ...attributes, rows: 1, placeholder: entry.Example ? `e.g. ${entry.Example}` : undefined });
  } else {
    const options = entry.Values && entry.Values.length <= 200 ? `${id}-values` : undefined;
    input = element('input', { ...attributes, type: 'text', list: options,
      placeholder: field.default !== undefined ? field.default : undefined });
  }
  const label = element('label', { for: id }, element('span', { class: 'label-text', text: entry.Label || field.Name }));
  if (entry.Label) label.append(' ', element('code', { class: 'item-code', text: field.Name }));
  if (field.required === 'true') {
    label.append(element('span', { class: 'required-mark', 'aria-hidden': 'true', text: '*' }));
    label.append(element('span', { class: 'visually-hidden', text: ' (required)' }));
  }
  const note = element('span', { class: 'note', id: `${id}-note` });
  const allowed = allowedText(entry);
  if (!known) note.textContent = 'not a field of this method: sent as given';
  else if (list) note.textContent = allowed ? `${codeCount(input)}; ${allowed}` : codeCount(input);
  else note.textContent = allowed;
  const item = element('div', { class: list || wide ? 'item wide' : 'item' }, label, input, note);
  if (input.getAttribute('list')) {
    item.append(element('datalist', { id: input.getAttribute('list') },
      ...entry.Values.map((value) => element('option', { value }))));
  }
  if (list) {
    const grow = () => {
      input.style.height = 'auto';
      input.style.height = `${input.scrollHeight + 2}px`;
      note.textContent = allowed ? `${codeCount(input)}; ${allowed}` : codeCount(input);
    };
    input.addEventListener('input', grow);
    input.grow = grow;
  }
  return item;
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
  const fieldset = element('fieldset', { class: 'episode', 'data-serial': serial },
    element('legend', { text: 'Episode' }), element('div', { class: 'episode-head' }, remove), items);
  remove.addEventListener('click', () => {
    const fieldsets = episodeFieldsets();
    const index = fieldsets.indexOf(fieldset);
    fieldset.remove();
    renumberEpisodes();
    const rest = episodeFieldsets();
    (rest[Math.max(0, index - 1)]?.querySelector('input, textarea') || byId('add-episode')).focus();
    formChanged();
  });
  byId('episodes').append(fieldset);
  renumberEpisodes();
  if (focus) fieldset.querySelector('input, textarea').focus();
  return fieldset;
}

function inputOf(container, name) {
  return container.querySelector(`[data-field="${CSS.escape(name)}"]`);
}

// Fills the inputs inside `container` from a record of data items. An item
// the method does not list gets an input of its own, so that nothing of a
// pasted request is lost; returns the names of those items.
function fillInputs(container, record, prefix) {
  const added = [];
  for (const [name, value] of Object.entries(record)) {
    if (name === 'Episodes') continue;
    let input = inputOf(container, name);
    if (!input) {
      const type = Array.isArray(value) ? 'stringarray' : 'string';
      const items = container.querySelector('.items') || container;
      items.append(fieldInput({ Name: name, Type: type }, `${prefix}${name}`, prefix, false, false));
      input = inputOf(container, name);
      added.push(name);
    }
    input.value = Array.isArray(value) ? value.filter((code) => typeof code === 'string').join(' ') : String(value);
    if (input.grow) input.grow();
  }
  return added;
}

// The items a request asks back beside the method's outputs.
function extraItems() {
  return {
    ExtraSpellItems: byId('extra-spell-items').value.split(/[\s,;]+/).filter(Boolean),
    ExtraEpisodeItems: byId('extra-episode-items').value.split(/[\s,;]+/).filter(Boolean),
  };
}

// Rebuilds the form for the chosen method and fills it from `request`;
// returns what the form did not take as a field of the method. The JSON text
// follows the form unless `keepJson` (it then keeps what was pasted, all of it).
function buildForm(request, keepJson = false) {
  const mode = currentMode();
  buildSpellItems(mode);
  byId('episodes').replaceChildren();
  const spell = (request && request.Spell) || {};
  const episodes = Array.isArray(spell.Episodes) && spell.Episodes.length ? spell.Episodes : [{}];
  const kept = fillInputs(byId('spell-items'), spell, 'spell-').map((name) => `spell item ${name}`);
  let dropped = 0;
  episodes.forEach((episode, index) => {
    const fieldset = addEpisode();
    if (!fieldset) {
      dropped += 1;
      return;
    }
    for (const name of fillInputs(fieldset, episode || {}, `episode${fieldset.dataset.serial}-`)) {
      kept.push(`episode ${index + 1} item ${name}`);
    }
  });
  if (request) {
    for (const name of ['ExtraSpellItems', 'ExtraEpisodeItems']) {
      const box = byId(name === 'ExtraSpellItems' ? 'extra-spell-items' : 'extra-episode-items');
      box.value = Array.isArray(request[name]) ? request[name].filter((item) => typeof item === 'string').join(' ') : '';
    }
  }
  if (!keepJson) formChanged();
  return { kept, dropped: dropped ? `${dropped} episodes beyond the method's limit of ${mode.MaxEpisodes}` : '' };
}

function recordFrom(container) {
  const record = {};
  for (const input of container.querySelectorAll('[data-field]')) {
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
  const request = { Group: byId('method').value, Spell: spell };
  for (const [name, items] of Object.entries(extraItems())) if (items.length) request[name] = items;
  return request;
}

// An input edited since the spell was grouped keeps its error mark, but
// faded and said to be of the value grouped, until the next grouping.
function formChanged(event) {
  byId('request-json').value = JSON.stringify(requestFromForm(), null, 2);
  const item = event && event.target && event.target.closest && event.target.closest('.item.has-error');
  if (item) item.classList.add('edited');
}

function showJsonProblem(message) {
  const problem = byId('json-problem');
  problem.textContent = message || '';
  problem.hidden = !message;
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

function headerCell(name) {
  const entry = about(name);
  return element('th', { scope: 'col', title: entry.Label ? `${entry.Label}. ${entry.Help || ''}`.trim() : undefined, text: name });
}

function episodesTable(episodes) {
  const columns = ['Id', 'Success'];
  for (const episode of episodes) {
    for (const name of Object.keys(episode)) if (name !== 'Errors' && !columns.includes(name)) columns.push(name);
  }
  const table = element('table', { id: 'episode-table' });
  table.append(element('thead', {}, element('tr', {}, ...columns.map(headerCell))));
  const body = element('tbody');
  for (const episode of episodes) {
    body.append(element('tr', {}, ...columns.map((name) => {
      const value = episode[name];
      const errorHrg = /HRG$/.test(name) && isErrorHrg(value);
      return element('td', { class: errorHrg ? 'error-hrg' : undefined, text: value === undefined ? '' : shown(value) });
    })));
  }
  table.append(body);
  // A table wider than its column scrolls on its own; the page does not.
  return element('div', { class: 'table-scroll' }, table);
}

function episodeHeading(index, episode) {
  return typeof episode.Id === 'string' && episode.Id !== '' ? `Episode ${index + 1} (Id ${episode.Id})` : `Episode ${index + 1}`;
}

// ---- Errors marked on the inputs that caused them --------------------------

function clearErrorMarks() {
  for (const input of document.querySelectorAll('#spell-form [aria-invalid="true"]')) {
    input.removeAttribute('aria-invalid');
    input.setAttribute('aria-describedby', `${input.id}-note`);
    input.closest('.item').classList.remove('has-error', 'edited');
  }
  for (const mark of document.querySelectorAll('#spell-form .error-mark')) mark.remove();
}

// The error's words beside its input: the message, the value, and, in a
// code list, which code (counted from 1, with the response's Index).
function errorMarkText(error) {
  const index = /^\d+$/.test(error.Index || '') ? Number(error.Index) : null;
  const where = index !== null ? `code ${index + 1} (Index ${index})` : '';
  const value = error.Value ? `"${error.Value}"` : '';
  return [where, value].filter(Boolean).join(' ') + (where || value ? ': ' : '') + error.Message;
}

function markError(input, error) {
  input.setAttribute('aria-invalid', 'true');
  const item = input.closest('.item');
  item.classList.add('has-error');
  const id = `${input.id}-error-${item.querySelectorAll('.error-mark').length + 1}`;
  item.append(element('span', { class: 'error-mark', id, text: errorMarkText(error) }));
  input.setAttribute('aria-describedby', `${input.getAttribute('aria-describedby')} ${id}`);
}

// Marks each error on the input of its field: an episode's on that
// episode's input, the spell's on the spell's own input or, for an item the
// episodes carry (a value that must agree across them), on each episode's.
function markErrors(response) {
  clearErrorMarks();
  const fieldsets = episodeFieldsets();
  (Array.isArray(response.Episodes) ? response.Episodes : []).forEach((episode, index) => {
    for (const error of episode.Errors || []) {
      const input = fieldsets[index] && inputOf(fieldsets[index], error.Field);
      if (input) markError(input, error);
    }
  });
  for (const error of response.Errors || []) {
    const own = inputOf(byId('spell-items'), error.Field);
    if (own) {
      markError(own, error);
      continue;
    }
    for (const fieldset of fieldsets) {
      const input = inputOf(fieldset, error.Field);
      if (input) markError(input, error);
    }
  }
}

function showResponse(text, mode) {
  const result = byId('result');
  let response;
  try {
    response = JSON.parse(text);
  } catch {
    result.replaceChildren(element('p', { class: 'problem', text: 'The service answered with text that is not JSON.' }),
      element('pre', { text }));
    return null;
  }
  const parts = [outcomeOf(response, mode)];
  if (response.Errors) parts.push(element('h3', { text: 'Spell errors' }), errorTable('Spell errors', response.Errors));
  if (mode && !mode.HideSpellOutput) {
    const fields = element('dl', { class: 'fields', id: 'spell-output' });
    for (const [name, value] of Object.entries(response)) {
      if (['Success', 'Errors', 'Episodes'].includes(name)) continue;
      fields.append(element('dt', { title: about(name).Help, text: itemLabel(name) }),
        element('dd', { class: /HRG$/.test(name) && isErrorHrg(value) ? 'error-hrg' : undefined, text: shown(value) }));
    }
    parts.push(element('h3', { text: 'Spell output' }), fields);
  }
  const episodes = Array.isArray(response.Episodes) ? response.Episodes : [];
  parts.push(element('h3', { text: 'Episodes' }), episodesTable(episodes));
  episodes.forEach((episode, index) => {
    if (episode.Errors) {
      const caption = `${episodeHeading(index, episode)} errors`;
      parts.push(element('h3', { text: caption }), errorTable(caption, episode.Errors));
    }
  });
  parts.push(element('details', {}, element('summary', { text: 'The response as the plug-in wrote it' }),
    element('pre', { id: 'raw-response', text })));
  result.replaceChildren(...parts);
  markErrors(response);
  return response;
}

function showProblem(message) {
  byId('result').replaceChildren(element('p', { class: 'problem', role: 'alert', text: message }));
}

// ---- The explanation -------------------------------------------------------

// The service's "Tree" is the trace as `velmar explain` prints it: one event
// a line, two spaces a level. It becomes nested lists; an event with events
// inside folds (a summary element, so it opens by keyboard too). The first
// two levels (the method and each record) start open, and so does every step
// that raised an error, down to the error.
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

function isErrorLine(text) {
  return /^error\b/.test(text);
}

function holdsError(node) {
  return node.children.some((child) => isErrorLine(child.text) || holdsError(child));
}

// One line of the tree, with its verdicts marked: "held" and "not held",
// the entry found ("=> ..."), the HRG each record got ("chosen: ..."),
// values derived or decided, and errors.
function treeLine(text) {
  const line = element('span', { class: 'event' });
  if (text.startsWith('=>')) line.classList.add('found');
  if (text.startsWith('chosen:')) line.classList.add('chosen');
  if (text.startsWith('derived') || text.startsWith('decided')) line.classList.add('changed');
  if (isErrorLine(text)) line.classList.add('trace-error');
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
      const errorInside = holdsError(node);
      list.append(element('li', {}, element('details', { open: depth < 2 || errorInside, 'data-error': errorInside || undefined },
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

// ---- Change and compare ----------------------------------------------------

function comparisonTable(rows) {
  const table = element('table', { id: 'comparison-table' },
    element('caption', { class: 'visually-hidden', text: 'The two responses side by side' }));
  table.append(element('thead', {}, element('tr', {},
    ...['Record', 'Item', 'Before', 'After'].map((name) => element('th', { scope: 'col', text: name })))));
  const body = element('tbody');
  for (const row of rows) {
    body.append(element('tr', { class: row.Differs ? 'differs' : undefined },
      element('td', { text: row.Record }), element('td', { title: about(row.Item).Label, text: row.Item }),
      element('td', { text: row.Before === null ? '(none)' : row.Before }),
      element('td', { text: row.After === null ? '(none)' : row.After })));
  }
  table.append(body);
  return element('div', { class: 'table-scroll' }, table);
}

function showComparison(answer) {
  const panel = byId('compare-panel');
  const comparison = answer.Comparison;
  const parts = [comparisonTable(comparison.Rows)];
  const first = comparison.FirstDifference;
  if (!first) {
    parts.push(element('p', { id: 'first-difference', text: 'The traces take the same steps with the same outcomes.' }));
  } else {
    parts.push(element('h3', { text: 'The first step whose outcome differs' }),
      element('p', { id: 'first-difference', class: 'path', text: first.Path.join(' \u203a ') || 'the start' }));
    const sides = element('div', { class: 'sides' });
    for (const [side, tree] of [['Before', first.BeforeTree], ['After', first.AfterTree]]) {
      sides.append(element('div', { class: 'side' }, element('h4', { text: side }),
        element('pre', { class: `difference-${side.toLowerCase()}`, text: tree || 'nothing at this place' })));
    }
    parts.push(sides);
  }
  byId('comparison').replaceChildren(...parts);
  panel.hidden = false;
}

// ---- Requests to the service -----------------------------------------------

// The message of an error answer, or its status.
async function problemOf(response) {
  const text = await response.text();
  try {
    return `${JSON.parse(text).message} (${response.status})`;
  } catch {
    return `The service answered ${response.status}.`;
  }
}

function modeOf(body) {
  try {
    return page.modes.get(JSON.parse(body).Group);
  } catch {
    return undefined;
  }
}

function post(path, body) {
  return fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
}

function setBusy(busy) {
  byId('group').disabled = busy;
  byId('compare').disabled = busy || page.lastRequest === null || !page.explain;
}

// Sends `body` (a request's JSON text): the response comes from /v1/group,
// byte for byte as the plug-in wrote it, and the explanation, when the
// service gives them, from /v1/explain.
async function send(body) {
  const mode = modeOf(body);
  setBusy(true);
  try {
    const response = await post('/v1/group', body);
    if (!response.ok) {
      showProblem(await problemOf(response));
      showTrace(undefined);
      return;
    }
    showResponse(await response.text(), mode);
    showJsonProblem('');
    page.lastRequest = body;
    showTrace(undefined);
    if (page.explain) {
      const explained = await post('/v1/explain', body);
      if (explained.ok) {
        showTrace((await explained.json()).Tree);
      } else {
        byId('result').append(element('p', { class: 'problem', text: `No explanation: ${await problemOf(explained)}` }));
      }
    }
  } catch (error) {
    showProblem(`The service could not be reached: ${error.message}`);
  } finally {
    setBusy(false);
  }
}

// Groups the form as it now stands against the request grouped last.
async function compare() {
  if (page.lastRequest === null) return;
  const before = page.lastRequest;
  const after = JSON.stringify(requestFromForm());
  setBusy(true);
  try {
    const answer = await post('/v1/explain/compare', `{"Before":${before},"After":${after}}`);
    if (!answer.ok) {
      byId('comparison').replaceChildren(element('p', { class: 'problem', role: 'alert', text: await problemOf(answer) }));
      byId('compare-panel').hidden = false;
      return;
    }
    showComparison(await answer.json());
  } catch (error) {
    byId('comparison').replaceChildren(element('p', { class: 'problem', role: 'alert',
      text: `The service could not be reached: ${error.message}` }));
    byId('compare-panel').hidden = false;
  } finally {
    setBusy(false);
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
  try {
    page.dictionary = (await getJson('/v1/dictionary')).Items || {};
  } catch {
    page.dictionary = {}; // The form then shows the items' codes alone.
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
  setBusy(false);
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
  byId('compare').addEventListener('click', compare);
  byId('fill-form').addEventListener('click', () => {
    showJsonProblem('');
    let request;
    try {
      request = JSON.parse(byId('request-json').value);
    } catch (error) {
      showJsonProblem(`Not JSON: ${error.message}`);
      return;
    }
    if (!request || typeof request !== 'object' || !page.modes.has(request.Group)) {
      showJsonProblem(`"Group" must name one of ${[...page.modes.keys()].join(', ')}.`);
      return;
    }
    method.value = request.Group;
    const { kept, dropped } = buildForm(request, true);
    const notes = [];
    if (kept.length) notes.push(`Not fields of ${request.Group}, kept as given: ${kept.join('; ')}.`);
    if (dropped) notes.push(`Left out: ${dropped}; "Group this JSON as it is" sends them.`);
    showJsonProblem(notes.join(' '));
  });
  byId('group-json').addEventListener('click', () => send(byId('request-json').value));
  byId('trace-open').addEventListener('click', () => foldTrace(true));
  byId('trace-close').addEventListener('click', () => foldTrace(false));
}

document.addEventListener('DOMContentLoaded', start);
