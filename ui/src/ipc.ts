// Typed commands of the application. Components call these functions and
// never build command names or argument objects themselves.
import { invokeRaw, listenRaw } from './transport';

export interface SubscriptionServer {
  id: string;
  name: string;
  protocol: string;
}

export interface SubscriptionSummary {
  configured: boolean;
  skippedServers: number;
  servers: SubscriptionServer[];
  selectedServerId: string | null;
}

export const getSubscription = () => invokeRaw<SubscriptionSummary>('get_subscription');

export const onImportOffered = (handler: () => void) =>
  listenRaw('subscription-import-offered', () => handler());
