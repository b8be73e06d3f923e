// The tabs of the page, in the order they are shown. A new tab is one entry here and one
// component file under tabs/.
import type { FunctionComponent } from 'preact';
import type { TextKey } from './i18n';
import { AboutTab } from './tabs/about';
import { AccountsTab } from './tabs/accounts';
import { BackupsTab } from './tabs/backups';
import { CampaignTab } from './tabs/campaign';
import { DiscoveryTab } from './tabs/discovery';
import { HistoryTab } from './tabs/history';
import { HomeTab } from './tabs/home';
import { ListsTab } from './tabs/lists';
import { MarketsTab } from './tabs/markets';
import { SettingsTab } from './tabs/settings';

export interface TabDef {
  /** Also the address fragment (#settings), so a reload stays on the tab. */
  id: string;
  label: TextKey;
  component: FunctionComponent;
}

export const TABS: readonly TabDef[] = [
  { id: 'home', label: 'tab_home', component: HomeTab },
  { id: 'lists', label: 'tab_lists', component: ListsTab },
  { id: 'discovery', label: 'tab_discovery', component: DiscoveryTab },
  { id: 'campaign', label: 'tab_campaign', component: CampaignTab },
  { id: 'accounts', label: 'tab_accounts', component: AccountsTab },
  { id: 'history', label: 'tab_history', component: HistoryTab },
  { id: 'markets', label: 'tab_markets', component: MarketsTab },
  { id: 'backups', label: 'tab_backups', component: BackupsTab },
  { id: 'settings', label: 'tab_settings', component: SettingsTab },
  { id: 'about', label: 'tab_about', component: AboutTab },
];

export const tabById = (id: string): TabDef | undefined => TABS.find((tab) => tab.id === id);
