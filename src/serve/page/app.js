'use strict';

// Everything shown comes from the service and goes in as text, never as markup.
const statusNames = {
  queued: '等待中', running: '下载中', done: '完成', failed: '失败', cancelled: '已取消',
  skipped: '已下载，跳过', interrupted: '中断'
};

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function statusLabel(status) {
  return element('span', 'status ' + status, statusNames[status] || status);
}

async function request(method, path, body) {
  const options = { method: method, headers: {} };
  if (body !== undefined) {
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) throw new Error(answer.error || ('HTTP ' + response.status));
  return answer;
}

function itemNode(item) {
  const node = element('li', 'item');
  node.appendChild(element('span', 'name', item.title || item.link));
  node.appendChild(statusLabel(item.status));
  if (item.files && item.files.length) node.appendChild(element('span', 'files', '（' + item.files.length + '个文件）'));
  for (const reason of item.failures || []) node.appendChild(element('div', 'reason', reason));
  return node;
}

function taskNode(task) {
  const node = element('li', 'task');
  node.dataset.id = task.id;
  const head = element('div', 'head', '任务 ' + task.id);
  head.appendChild(statusLabel(task.status));
  head.appendChild(element('span', 'count', ' ' + task.finished + '/' + task.total));
  if (task.status === 'queued' || task.status === 'running') {
    const cancel = element('button', 'cancel', '取消');
    cancel.type = 'button';
    cancel.addEventListener('click', () => request('DELETE', '/api/tasks/' + encodeURIComponent(task.id)).catch(show));
    head.appendChild(cancel);
  }
  node.appendChild(head);
  const items = element('ul', 'items');
  for (const item of task.items) items.appendChild(itemNode(item));
  node.appendChild(items);
  return node;
}

function show(error) {
  document.getElementById('message').textContent = error ? error.message : '';
}

async function refresh() {
  try {
    const list = await request('GET', '/api/tasks?size=10');
    const tasks = await Promise.all(list.tasks.map((t) => request('GET', '/api/tasks/' + encodeURIComponent(t.id))));
    document.getElementById('tasks').replaceChildren(...tasks.map(taskNode));
  } catch (error) {
    show(error);
  }
}

let pending = null;
function refreshSoon() {
  if (pending === null) pending = setTimeout(() => { pending = null; refresh(); }, 200);
}

document.getElementById('add').addEventListener('submit', async (event) => {
  event.preventDefault();
  const box = document.getElementById('links');
  show(null);
  try {
    await request('POST', '/api/tasks', { links: box.value });
    box.value = '';
    refresh();
  } catch (error) {
    show(error);
  }
});

const events = new EventSource('/api/events');
// What happened before the stream (re)opened is read once it is open.
events.addEventListener('open', refreshSoon);
events.addEventListener('task', refreshSoon);
events.addEventListener('item', refreshSoon);
// While the stream is down (a proxy that holds it, the service restarting) the list is read
// now and then instead.
setInterval(() => { if (events.readyState !== EventSource.OPEN) refresh(); }, 5000);
refresh();
