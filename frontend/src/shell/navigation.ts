import {
  BookOpen,
  Braces,
  CircleHelp,
  GraduationCap,
  Grid2x2,
  Info,
  Library,
  Link,
  Newspaper,
  Play,
  Users,
  type LucideIcon,
} from 'lucide-react';

/** A content page that the platform lists for the sidebar. */
export interface NavigationItem {
  id: string;
  label: string;
  iconKey: string;
  url: string;
  sortOrder: number;
}

/** Answers the platform's content navigation; throws when neither the service nor a cache has it. */
export type NavigationLoader = (baseUrl: string) => Promise<NavigationItem[]>;

export const RESERVED_PAGE_IDS: ReadonlySet<string> = new Set(['overview', 'agents', 'sessions', 'account']);

export const MAIN_NAVIGATION: readonly { id: string; label: string; icon: LucideIcon }[] = [
  { id: 'agents', label: 'AI工作台', icon: Grid2x2 },
  { id: 'sessions', label: '会话管理', icon: Play },
];

const ICONS_BY_KEY: ReadonlyMap<string, LucideIcon> = new Map<string, LucideIcon>(Object.entries({
  book: BookOpen,
  'book-open': BookOpen,
  learning: GraduationCap,
  'graduation-cap': GraduationCap,
  library: Library,
  resources: Library,
  'code-2': Braces,
  api: Braces,
  users: Users,
  news: Newspaper,
  article: Newspaper,
  help: CircleHelp,
  support: CircleHelp,
  link: Link,
}));

export function navIconForKey(key: string): LucideIcon {
  return ICONS_BY_KEY.get(key.toLowerCase()) ?? Info;
}

/** The content items the sidebar shows: never one under a reserved page id. */
export function contentItems(items: readonly NavigationItem[]): NavigationItem[] {
  return items.filter((item) => !RESERVED_PAGE_IDS.has(item.id));
}

export function pageTitle(page: string, items: readonly NavigationItem[]): string {
  if (page === 'account') return '系统设置';
  return (
    MAIN_NAVIGATION.find((item) => item.id === page)?.label ??
    contentItems(items).find((item) => item.id === page)?.label ??
    'AI工作台'
  );
}
