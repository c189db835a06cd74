import { API_SUBSCRIPTION_CACHE_CHANGED_EVENT } from '../catalog/api_catalog';
import { EMPTY_ROUTING_SNAPSHOT, loadRoutingSnapshot, type RoutingSnapshot } from '../catalog/routing';
import { TaskStore } from '../tasks/task_store';
import { Observable } from '../ui/observable';
import { CatalogStore } from './catalog_store';

// The window's shared workbench state: the Agent catalog, the background
// tasks, the workbench notice and the workbench's copy of the routing
// snapshot. `startWorkbenchServices` runs their work while the page lives.

const ROUTING_SNAPSHOT_MS = 15_000;

/** The last message of a workbench action; every action clears it when it starts. */
export const workbenchNotice = new Observable('');
export const catalogStore = new CatalogStore();
export const taskStore = new TaskStore({ notice: workbenchNotice, refreshCatalog: () => catalogStore.refresh(true) });
export const workbenchRoutingSnapshot = new Observable<RoutingSnapshot>(EMPTY_ROUTING_SNAPSHOT);

/**
 * Reloads the routing snapshot at once, every 15 s while the document is
 * visible and on every catalog change event, starting over whenever the
 * Agents or any task's status or phase change.
 */
function keepRoutingSnapshot(): () => void {
  let key = '';
  let stopSchedule = () => {};
  const load = () => {
    loadRoutingSnapshot().then(
      (snapshot) => workbenchRoutingSnapshot.set(snapshot),
      () => {},
    );
  };
  const update = () => {
    const agents = catalogStore.state.get().catalog.map((agent) => agent.id);
    const tasks = Object.values(taskStore.tasks.get()).map((task) => [task.taskId, task.status, task.phase]);
    const next = agents.length === 0 ? '' : JSON.stringify([agents, tasks]);
    if (next === key) return;
    key = next;
    stopSchedule();
    stopSchedule = () => {};
    if (next === '') return;
    load();
    const timer = setInterval(() => {
      if (document.visibilityState !== 'hidden') load();
    }, ROUTING_SNAPSHOT_MS);
    window.addEventListener(API_SUBSCRIPTION_CACHE_CHANGED_EVENT, load);
    stopSchedule = () => {
      clearInterval(timer);
      window.removeEventListener(API_SUBSCRIPTION_CACHE_CHANGED_EVENT, load);
    };
  };
  const unsubscribeCatalog = catalogStore.state.subscribe(update);
  const unsubscribeTasks = taskStore.tasks.subscribe(update);
  update();
  return () => {
    unsubscribeCatalog();
    unsubscribeTasks();
    stopSchedule();
    key = '';
  };
}

/** Starts the catalog, the task list and the routing snapshot; answers the stop function. */
export function startWorkbenchServices(): () => void {
  const stops = [catalogStore.start(), taskStore.start(), keepRoutingSnapshot()];
  return () => {
    for (const stop of stops) stop();
  };
}
